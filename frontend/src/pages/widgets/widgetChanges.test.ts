import { describe, expect, it } from 'vitest';
import type { Widget } from '../../lib/records';
import { REMOVED, WidgetChanges, applyChanges, editedFields } from './widgetChanges';

const widget = (extra: Partial<Widget> = {}): Widget => ({
  id: 'w1',
  type: 'goal',
  name: 'Goal',
  screen: 1,
  bounds: { isVisible: true, isLocked: false, transform: 'translate(0px, 0px) scale(1, 1) rotate(0deg)', width: 200, height: 100 },
  setup: { settings: { barColor: 'blue' }, assets: {} },
  ...extra,
});

describe('WidgetChanges', () => {
  it('carries a change the back end has not published yet into the next one', () => {
    const changes = new WidgetChanges();
    const published = widget();
    const hidden = changes.compose(published, [{ path: ['bounds', 'isVisible'], value: false }]);
    // Before the back end answers, the row still shows the old record and the user locks it too.
    const locked = changes.compose(published, [{ path: ['bounds', 'isLocked'], value: true }]);
    expect(hidden.bounds).toMatchObject({ isVisible: false, isLocked: false });
    expect(locked.bounds).toMatchObject({ isVisible: false, isLocked: true });
    expect(published.bounds).toMatchObject({ isVisible: true, isLocked: false });

    // Once the back end shows both, they are no longer carried: a later publication is the truth.
    changes.received(locked);
    expect(changes.unseen('w1')).toEqual([]);
    const shownAgain = changes.compose({ ...locked, bounds: { ...locked.bounds, isVisible: true } }, [{ path: ['name'], value: 'x' }]);
    expect(shownAgain.bounds?.isVisible).toBe(true);
  });

  it('keeps the canvas transform in a rename sent while the drag is not published, until it is', () => {
    const changes = new WidgetChanges();
    const published = widget();
    changes.note('w1', [{ path: ['bounds', 'transform'], value: 'translate(5px, 0px) scale(1, 1) rotate(0deg)' }]);
    changes.note('w1', [{ path: ['bounds', 'transform'], value: 'translate(9px, 0px) scale(1, 1) rotate(0deg)' }]);
    // A publication of an earlier step does not end the latest.
    changes.received(applyChanges(published, [{ path: ['bounds', 'transform'], value: 'translate(5px, 0px) scale(1, 1) rotate(0deg)' }]));
    const renamed = changes.compose(published, [{ path: ['name'], value: 'Renamed' }]);
    expect(renamed).toMatchObject({ name: 'Renamed', bounds: { transform: 'translate(9px, 0px) scale(1, 1) rotate(0deg)' } });
  });

  it('drops a refused bounds update, and a whole new value replaces changes inside it', () => {
    const changes = new WidgetChanges();
    const step = { path: ['bounds', 'transform'], value: 'translate(1px, 1px)' };
    changes.note('w1', [step]);
    changes.withdraw('w1', step);
    expect(changes.unseen('w1')).toEqual([]);

    changes.note('w1', [{ path: ['setup', 'settings', 'barColor'], value: 'red' }]);
    changes.note('w1', [{ path: ['setup', 'settings'], value: { textColor: 'green' } }]);
    expect(changes.compose(widget(), []).setup?.settings).toEqual({ textColor: 'green' });
  });

  it('ends a removal at the next publication, where the back end writes the default back', () => {
    const changes = new WidgetChanges();
    const sent = changes.compose(widget(), [{ path: ['bounds', 'width'], value: REMOVED }]);
    expect(sent.bounds).not.toHaveProperty('width');
    changes.received(widget({ bounds: { ...widget().bounds, width: 0 } }));
    expect(changes.unseen('w1')).toEqual([]);
  });
});

describe('editedFields', () => {
  it('names only what changed, inside bounds and setup, with removals', () => {
    const original = widget();
    const edited = widget({
      bounds: { ...original.bounds, width: undefined, fliped: true },
      setup: { settings: { barColor: 'red' }, assets: {} },
    });
    delete edited.bounds!.width;
    expect(editedFields(original, edited)).toEqual([
      { path: ['bounds', 'width'], value: REMOVED },
      { path: ['bounds', 'fliped'], value: true },
      { path: ['setup', 'settings'], value: { barColor: 'red' } },
    ]);
    expect(editedFields(original, widget())).toEqual([]);
  });
});

describe('a publication with the back end defaults added', () => {
  it('shows the change that was sent', () => {
    const changes = new WidgetChanges();
    changes.compose(widget(), [{ path: ['setup', 'settings'], value: { barColor: 'red', items: [{ amount: 5 }] } }]);
    changes.received(widget({ setup: { settings: { barColor: 'red', barBackgroundColor: 'cyan', items: [{ amount: 5 }], target: [] } } }));
    expect(changes.unseen('w1')).toEqual([]);
  });
});
