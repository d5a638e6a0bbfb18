// The editors' warm-ups (see warmUp), in slices that each hold the window briefly, on records of their own
// seen by nobody.
import { useState, type ReactNode } from 'react';
import { WarmUps, type Quiet, type WarmUpStep } from '../components/warmUp';
import { ActionEditor } from './actions/editor/ActionEditor';
import { newInstruction, type StepType } from './actions/editor/instructions';
import { NodeStore, NodeStoreContext } from './actions/editor/nodeStore';
import { TriggerEditorDialog } from './events/TriggerEditorDialog';
import { EditWidgetDialog } from './widgets/EditWidgetDialog';

const ignore = () => undefined;

// The editor's tree and panel belong to the page's store; a warm-up draws on one of its own.
function ActionEditorWithSteps({ steps }: { steps: readonly StepType[] }) {
  const [store] = useState(() => new NodeStore());
  const action = { name: '', instruction: { i: { t: 'Container', c: { instructions: steps.map(newInstruction), execution_method: { t: 'Sequence' } } } } };
  return (
    <NodeStoreContext.Provider value={store}>
      <ActionEditor action={action} onSave={ignore} onClose={ignore} />
    </NodeStoreContext.Provider>
  );
}

const step = (name: string, element: ReactNode): WarmUpStep => ({ name, element });

// What most editors share first (the dialog, text fields, switches, buttons), then the action editor, the
// likeliest opened, a few of its step kinds at a time.
const steps: readonly WarmUpStep[] = [
  step('widget editor', <EditWidgetDialog record={{ id: '', type: 'text', name: '', screen: 0 }} onSave={ignore} onClose={ignore} />),
  step('action editor', <ActionEditorWithSteps steps={[]} />),
  step('action editor: keys and delays', <ActionEditorWithSteps steps={['Keyboard', 'Delay']} />),
  step('action editor: web hooks and widgets', <ActionEditorWithSteps steps={['Webhook', 'Widget']} />),
  step('action editor: the other steps', <ActionEditorWithSteps steps={['Sound', 'Command', 'Container']} />),
  step('trigger editor', <TriggerEditorDialog filter={{ type: 'tiktok', sub_type: 'gift' }} onSave={ignore} onClose={ignore} />),
];

// The first once the window's start has calmed down; the others close behind, unless the user is at work.
const first: Quiet = { calmMs: 500, untouchedMs: 1000 };
const between: Quiet = { calmMs: 100, untouchedMs: 1000 };

export default function EditorWarmUps() {
  return <WarmUps steps={steps} first={first} between={between} />;
}
