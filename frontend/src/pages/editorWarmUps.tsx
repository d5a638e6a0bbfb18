// The editors' warm-ups (see warmUp), in slices that each hold the window briefly, on records of their own
// seen by nobody.
import { useState, type ReactNode } from 'react';
import { WarmUps, type Quiet, type WarmUpStep } from '../components/warmUp';
import { ActionEditor } from './actions/editor/ActionEditor';
import { ExecutionPanel, newSemaphore } from './actions/editor/ExecutionPanel';
import { newInstruction, type ExecutionConfig, type Instruction, type StepType } from './actions/editor/instructions';
import { NodeStore, NodeStoreContext } from './actions/editor/nodeStore';
import { WidgetTarget } from './actions/editor/stepRows';
import { WIDGET_TAGS, type WidgetTag } from '../lib/widgetTypes';
import { TiktokFilterEditor, TriggerEditorDialog } from './events/TriggerEditorDialog';
import { EditWidgetDialog } from './widgets/EditWidgetDialog';
import { SETTINGS_EDITORS } from './widgets/settings/editors';

const ignore = () => undefined;
const container = (steps: readonly StepType[], e?: ExecutionConfig): Instruction => ({
  i: { t: 'Container', c: { instructions: steps.map(newInstruction), execution_method: { t: 'Sequence' } } },
  ...(e && { e }),
});

// Settings that draw every badge of the tree (each with its icon) and the panel's semaphore fields in use;
// a combo rule shows one badge or the other, so the two rules in two warm-ups.
const everyBadge: ExecutionConfig = { repeat_count: 2, combo: { t: 'MaxCombo', c: 2 }, detach: true, uncancel: true, semaphore: { ...newSemaphore(), ec: ['Less'] } };
const repeatCombo: ExecutionConfig = { repeat_count: 1, combo: { t: 'RepeatCombo', c: null } };

// The editor's tree and panel belong to the page's store; a warm-up draws on one of its own.
function ActionEditorWithSteps({ steps, e }: { steps: readonly StepType[]; e?: ExecutionConfig }) {
  const [store] = useState(() => new NodeStore());
  return (
    <NodeStoreContext.Provider value={store}>
      <ActionEditor action={{ name: '', instruction: container(steps, e) }} onSave={ignore} onClose={ignore} />
    </NodeStoreContext.Provider>
  );
}

// The editor's right-hand half on its own, the larger part of the editor's frame.
function ExecutionPanelAlone() {
  const [store] = useState(() => {
    const own = new NodeStore();
    own.populateTree(container([]));
    return own;
  });
  return (
    <NodeStoreContext.Provider value={store}>
      <ExecutionPanel />
    </NodeStoreContext.Provider>
  );
}

// What a widget step shows of a target of each type, once its record has come.
function WidgetTargets() {
  return (
    <>
      {WIDGET_TAGS.map((type) => (
        <WidgetTarget key={type} record={{ id: '', type, name: '' }} missing={false} />
      ))}
      <WidgetTarget record={null} missing />
    </>
  );
}

// The widget editor's settings of the types in `types`, each drawn as the editor draws it below the size fields.
function WidgetSettings({ types }: { types: readonly WidgetTag[] }) {
  return types.map((type) => {
    const Editor = SETTINGS_EDITORS[type];
    return Editor && <Editor key={type} setup={undefined} onChange={ignore} />;
  });
}

const step = (name: string, element: ReactNode): WarmUpStep => ({ name, element });
const giftFilter = { type: 'tiktok', sub_type: 'gift' };

// What most editors share first (text fields, switches and selects without a dialog, then the dialog), then
// the action editor, the likeliest opened, in parts, the trigger editor's fields before its dialog, and the widget editor's
// settings of the other types.
const steps: readonly WarmUpStep[] = [
  step("action editor's panel", <ExecutionPanelAlone />),
  step('widget editor', <EditWidgetDialog record={{ id: '', type: 'text', name: '', screen: 0 }} onSave={ignore} onClose={ignore} />),
  step('action editor', <ActionEditorWithSteps steps={[]} e={everyBadge} />),
  step('action editor: keys and delays', <ActionEditorWithSteps steps={['Keyboard', 'Delay']} e={repeatCombo} />),
  step(
    'action editor: web hooks and widgets',
    <>
      <ActionEditorWithSteps steps={['Webhook', 'Widget']} />
      <WidgetTargets />
    </>,
  ),
  step('action editor: sounds', <ActionEditorWithSteps steps={['Sound']} />),
  step('action editor: commands and containers', <ActionEditorWithSteps steps={['Command', 'Container']} />),
  step("trigger editor's fields", <TiktokFilterEditor value={giftFilter} onChange={ignore} hidden={false} />),
  step('trigger editor', <TriggerEditorDialog filter={giftFilter} onSave={ignore} onClose={ignore} />),
  step("widget editor's settings", <WidgetSettings types={['best_gift', 'game_overlay', 'goal']} />),
  step("widget editor's other settings", <WidgetSettings types={['image', 'table2', 'timer', 'video']} />),
];

// The first once the window's start has calmed down; the others close behind, unless the user is at work.
const first: Quiet = { calmMs: 300, untouchedMs: 1000 };
const between: Quiet = { calmMs: 50, untouchedMs: 1000 };

export default function EditorWarmUps() {
  return <WarmUps steps={steps} first={first} between={between} />;
}
