import { describe, expect, it, vi } from 'vitest';
import { screen, within } from '@testing-library/react';
import { useLayoutEffect, type ReactElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { ActionEditor } from '../pages/actions/editor/ActionEditor';
import { TriggerEditorDialog } from '../pages/events/TriggerEditorDialog';
import { useEditWidgetDialog } from '../pages/widgets/EditWidgetDialog';

// MUI dialogs are slow to draw in the test page on a loaded machine.
vi.setConfig({ testTimeout: 30000 });

function WidgetEditor() {
  const [dialog, open] = useEditWidgetDialog();
  // Opened before the first paint, as a click opens it.
  useLayoutEffect(() => open({ id: 'w', type: 'text', name: 'Title', screen: 0, setup: { settings: { defaultText: 'Olá' } } }, () => undefined), [open]);
  return dialog;
}

const delay = { e: {}, i: { t: 'Delay', c: 2.5 } };
// Each editor and a field that shows the record it opened with.
const editors: [string, () => ReactElement, (dialog: HTMLElement) => void][] = [
  [
    'action',
    () => <ActionEditor action={{ id: 'a1', name: 'Rose', instruction: delay }} onSave={() => undefined} onClose={() => undefined} />,
    (dialog) => {
      expect(dialog.querySelector('[data-node][data-type="Delay"]')).not.toBeNull();
      expect(within(dialog).getByTestId('execution-panel')).toBeInTheDocument();
    },
  ],
  [
    'trigger',
    () => <TriggerEditorDialog filter={{ type: 'tiktok', sub_type: 'gift', gift: 5655, amount: 1 }} onSave={() => undefined} onClose={() => undefined} />,
    (dialog) => expect(within(dialog).getByRole('switch', { name: 'gift on' })).toBeChecked(),
  ],
  ['widget', () => <WidgetEditor />, (dialog) => expect(within(dialog).getByRole('textbox', { name: 'Default Text' })).toHaveValue('Olá')],
];

// Every duration a `transition` style names.
const durations = (element: Element | null) => ((element as HTMLElement | null)?.style.transition ?? '').match(/\d+(\.\d+)?m?s/g) ?? [];

describe('editor dialogs', () => {
  it.each(editors)(
    'the %s editor appears at once with its fields, not fading in, and leaves the page under it as it is',
    (_, editor, fieldsShown) => {
      const host = document.body.appendChild(document.createElement('div'));
      const root = createRoot(host);
      // A fade reads its layer's layout to start from, which lays the whole page out within the click's task.
      const layoutRead = vi.spyOn(Element.prototype, 'scrollTop', 'get');
      // Outside act, as a page renders it: what the click's own task commits.
      flushSync(() => root.render(editor()));
      const layersRead = (layoutRead.mock.contexts as Element[]).filter((element) => element.matches('.MuiDialog-container, .MuiBackdrop-root'));
      layoutRead.mockRestore();
      try {
        expect(layersRead).toEqual([]);
        const dialog = screen.getByRole('dialog');
        fieldsShown(dialog);
        for (const layer of [dialog.closest('.MuiDialog-container'), document.querySelector('.MuiBackdrop-root')]) {
          expect(layer).not.toBeNull();
          expect(durations(layer).every((duration) => parseFloat(duration) === 0)).toBe(true);
        }
        // No scroll lock written on the page's body, which would lay the page out again.
        expect(document.body.style.overflow).toBe('');
        expect(document.body.style.paddingRight).toBe('');
      } finally {
        flushSync(() => root.unmount());
        host.remove();
      }
    },
  );
});
