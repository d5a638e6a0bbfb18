import { describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import { useLayoutEffect, type ReactElement } from 'react';
import { Shell } from './Shell';
import { WindowTheme } from '../theme';
import { Dialog, DialogTitle } from '@mui/material';
import { WarmUps, whenQuiet } from '../components/warmUp';
import { ActionEditor } from '../pages/actions/editor/ActionEditor';
import { TriggerEditorDialog } from '../pages/events/TriggerEditorDialog';
import { EditWidgetDialog, useEditWidgetDialog } from '../pages/widgets/EditWidgetDialog';
import { WIDGET_TAGS } from '../lib/widgetTypes';
import { installFakeChannel, settle, type FakeChannel } from '../test/fakeChannel';

// The window waits for quiet moments before each warm-up; MUI dialogs are slow to draw in the test page.
vi.setConfig({ testTimeout: 180000 });

const ignore = () => undefined;
const step = (t: string, c: unknown) => ({ e: { repeat_count: 1 }, i: { t, c } });
// Its container with every execution setting that draws a badge in the tree (and fields in the panel).
const action = {
  id: 'a1',
  name: 'Rose',
  instruction: {
    e: { repeat_count: 2, combo: { t: 'MaxCombo', c: 3 }, detach: true, uncancel: true, semaphore: { ec: ['Less'], return: true, channel: 1, priority: 0, parallel_limit: 1 } },
    i: {
      t: 'Container',
      c: {
        instructions: [step('Keyboard', { keys: ['KeyA'], duration: 0.1 }), step('Delay', 2), step('Webhook', { url: 'http://127.0.0.1/' }), step('Widget', { target: 'w1', event: {} })],
        execution_method: { t: 'Sequence' },
      },
    },
  },
};

function WidgetEditor() {
  const [dialog, open] = useEditWidgetDialog();
  useLayoutEffect(() => open({ id: 'w', type: 'text', name: 'Title', screen: 0, setup: { settings: { defaultText: 'Olá' } } }, ignore), [open]);
  return dialog;
}

// Each editor as its page opens it, what the back end then sends it, and a field that shows the record it
// opened with.
const editors: [string, () => ReactElement, (fake: FakeChannel) => void, (dialog: HTMLElement) => void][] = [
  [
    'action',
    () => <ActionEditor action={action} onSave={ignore} onClose={ignore} />,
    (fake) => {
      fake.publish('c::widgets::widget-list-all::post', ['w1']);
      fake.publish('c::widgets::widget::w1::post', { id: 'w1', type: 'text', name: 'Title' });
    },
    (dialog) => {
      expect(dialog.querySelector('[data-node][data-type="Delay"] input')).toHaveValue(2);
      expect(within(dialog).getByText('Title')).toBeInTheDocument();
      expect(within(dialog).getByTestId('execution-panel')).toBeInTheDocument();
    },
  ],
  [
    'trigger',
    () => <TriggerEditorDialog filter={{ type: 'tiktok', sub_type: 'gift', gift: 5655, amount: 1 }} onSave={ignore} onClose={ignore} />,
    ignore,
    (dialog) => expect(within(dialog).getByRole('switch', { name: 'gift on' })).toBeChecked(),
  ],
  ['widget', () => <WidgetEditor />, ignore, (dialog) => expect(within(dialog).getByRole('textbox', { name: 'Default Text' })).toHaveValue('Olá')],
  ...WIDGET_TAGS.map((type): (typeof editors)[number] => [
    `${type} widget`,
    () => <EditWidgetDialog record={{ id: 'w', type, name: 'Title', screen: 0, bounds: { width: 320 } }} onSave={ignore} onClose={ignore} />,
    ignore,
    (dialog) => expect(within(dialog).getByRole('spinbutton', { name: 'Width' })).toHaveValue(320),
  ]),
];

// Every style rule in the page.
const styleRules = () => new Set([...document.styleSheets].flatMap((sheet) => [...sheet.cssRules].map((rule) => rule.cssText)));

const warmUpsDone = () => performance.getEntriesByType('measure').filter((entry) => entry.name.startsWith('warm-up: ')).length;

describe("the editors' warm-ups", () => {
  it('draw each editor ahead once the window is quiet, sending nothing and leaving nothing; its first opening then adds no style rule', async () => {
    const fake = installFakeChannel();
    const page = document.body.appendChild(document.createElement('button'));
    page.focus();
    render(
      <WindowTheme>
        <Shell />
      </WindowTheme>,
    );
    // The first page's own asks out, before the warm-ups' time.
    await waitFor(() => expect(document.querySelector('[data-page="live"]')).not.toBeNull());
    await settle();
    const sent = fake.emitted.length;
    const asked = fake.invoked.length;
    const bodyBefore = document.body.childElementCount;
    // The page itself never hidden from screen readers, as an open dialog's layer hides what is beside it.
    const hiddenFromReaders: Element[] = [];
    const watch = new MutationObserver((changes) =>
      hiddenFromReaders.push(...changes.map((change) => change.target as Element).filter((target) => target.parentElement === document.body)),
    );
    watch.observe(document.body, { subtree: true, attributeFilter: ['aria-hidden'] });

    await waitFor(() => expect(warmUpsDone()).toBe(11), { timeout: 120000, interval: 50 });
    // The last step is measured in its frame; its holder goes with the render that follows.
    await waitFor(() => expect(document.querySelector('.MuiDialog-root, [hidden]:empty')).toBeNull(), { timeout: 10000, interval: 50 });
    expect(fake.emitted.slice(sent).map((e) => e.event)).toEqual([]);
    expect(fake.invoked.slice(asked)).toEqual([]);
    expect(document.activeElement).toBe(page);
    watch.disconnect();
    expect(hiddenFromReaders).toEqual([]);
    expect(document.body.childElementCount).toBe(bodyBefore);

    for (const [name, editor, answer, fieldsShown] of editors) {
      const before = styleRules();
      const shown = render(<WindowTheme>{editor()}</WindowTheme>);
      await settle();
      answer(fake);
      fieldsShown(screen.getByRole('dialog'));
      expect([name, [...styleRules()].filter((rule) => !before.has(rule))]).toEqual([name, []]);
      shown.unmount();
    }
    page.remove();
  });
});

describe('a warm-up', () => {
  it("waits while the page shows a dialog of its own, and draws once it is closed", async () => {
    const steps = [{ name: 'probe', element: <span data-testid="probe" /> }];
    const quiet = { calmMs: 50, untouchedMs: 0 };
    const drawn: string[] = [];
    const seen = new MutationObserver(() => document.querySelector('[data-testid="probe"]') && drawn.push('probe'));
    seen.observe(document.body, { subtree: true, childList: true });
    const page = render(
      <WindowTheme>
        <Dialog open>
          <DialogTitle>Mine</DialogTitle>
        </Dialog>
        <WarmUps steps={steps} first={quiet} between={quiet} />
      </WindowTheme>,
    );
    await act(() => new Promise((resolve) => setTimeout(resolve, 600)));
    expect(drawn).toEqual([]);
    page.rerender(
      <WindowTheme>
        <WarmUps steps={steps} first={quiet} between={quiet} />
      </WindowTheme>,
    );
    await waitFor(() => expect(drawn).not.toEqual([]));
    await waitFor(() => expect(document.querySelector('[data-testid="probe"], [hidden]')).toBeNull());
    seen.disconnect();
  });
});

describe('a quiet moment', () => {
  // `stir` runs every 150 ms for the first 600 ms: what keeps the window from being quiet.
  const stirs: [string, () => void][] = [
    ['a press', () => window.dispatchEvent(new Event('pointerdown'))],
    ['a key', () => window.dispatchEvent(new Event('keydown'))],
    [
      'the thread kept busy',
      () => {
        for (const until = performance.now() + 100; performance.now() < until; );
      },
    ],
  ];
  it.each(stirs)('waits out %s', async (_, stir) => {
    let stirred = NaN;
    const stirring = setInterval(() => {
      stir();
      stirred = performance.now();
    }, 150);
    setTimeout(() => clearInterval(stirring), 600);
    const ran = await act(() => new Promise<number>((resolve) => whenQuiet(() => resolve(performance.now()), { calmMs: 300, untouchedMs: 300 })));
    clearInterval(stirring);
    // To within one of its looks.
    expect(ran - stirred).toBeGreaterThanOrEqual(300 - 50);
  });

  it('is not waited for once cancelled', async () => {
    const run = vi.fn();
    whenQuiet(run, { calmMs: 100, untouchedMs: 0 })();
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(run).not.toHaveBeenCalled();
  });
});
