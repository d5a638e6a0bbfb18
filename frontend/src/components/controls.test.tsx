import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { Dialog } from '@mui/material';
import { captureKey, displayKeyCombination, KeyInput, type KeyCaptureEvent, type KeyCaptureState } from './KeyInput';
import { DiscreetTextField } from './DiscreetTextField';
import { AssetPicker } from './AssetPicker';
import { installFakeChannel, settle } from '../test/fakeChannel';

// Runs presses ("+Name") and releases ("-") from a fresh control and gives every combination handed out.
function record(script: string[], value: string[] = []) {
  let state: KeyCaptureState = { fresh: true };
  let current: string[] = value;
  const handed: string[][] = [];
  for (const step of script) {
    const event: KeyCaptureEvent = step === '-' ? { type: 'release' } : { type: 'press', key: step.slice(1), value: current };
    const next = captureKey(state, event);
    state = next.state;
    if (next.combination) {
      handed.push(next.combination);
      current = next.combination;
    }
  }
  return handed;
}

describe('KeyInput capture', () => {
  it.each([
    ['a released modifier is forgotten', ['+ControlLeft', '-', '+KeyF'], [], [['ControlLeft'], ['KeyF']]],
    ['a held modifier joins', ['+ControlLeft', '+KeyF'], [], [['ControlLeft'], ['ControlLeft', 'KeyF']]],
    ['modifiers go first', ['+KeyF', '+ShiftLeft'], [], [['KeyF'], ['ShiftLeft', 'KeyF']]],
    ['modifiers keep their fixed order', ['+MetaLeft', '+Alt', '+ControlRight'], [], [['MetaLeft'], ['Alt', 'MetaLeft'], ['ControlRight', 'Alt', 'MetaLeft']]],
    ['other keys keep the order pressed', ['+KeyB', '+KeyA'], [], [['KeyB'], ['KeyB', 'KeyA']]],
    ['a key already held hands out nothing', ['+KeyF', '+KeyF'], [], [['KeyF']]],
    ['the first press starts over, whatever the value was', ['+KeyA'], ['ControlLeft', 'KeyF'], [['KeyA']]],
    ['AltGr is not a modifier', ['+AltGr', '+Alt'], [], [['AltGr'], ['Alt', 'AltGr']]],
  ])('%s', (_name, script, value, expected) => {
    expect(record(script, value)).toEqual(expected);
  });

  it.each([
    [['ControlLeft', 'KeyF'], 'ControlLeft+F'],
    [['Kp1'], 'Num1'],
    [['Num1'], '1'],
    [['ArrowUp'], 'Up'],
    [['KeyKpKey'], 'NumKey'],
    ['KeyF', ''],
    [[1, 2], ''],
    [null, ''],
  ])('shows %j as %j', (value, text) => {
    expect(displayKeyCombination(value)).toBe(text);
  });

  it('listens to the hook only while focused, and Escape does not close the dialog around it', async () => {
    const fake = installFakeChannel();
    const changes: string[][] = [];
    const onClose = vi.fn();
    function Owner() {
      const [keys, setKeys] = useState<string[]>(['ControlLeft', 'KeyF']);
      return (
        <Dialog open onClose={onClose}>
          <KeyInput
            label="Keys"
            value={keys}
            onChange={(next) => {
              changes.push(next);
              setKeys(next);
            }}
          />
        </Dialog>
      );
    }
    render(<Owner />);
    const field = screen.getByLabelText('Keys');
    expect(field).toHaveValue('ControlLeft+F');
    expect(fake.listeners('input-key-press')).toBe(0);
    field.focus();
    await settle();
    expect(fake.listeners('input-key-press')).toBe(1);
    fake.publish('input-key-press', 'ControlLeft');
    fireEvent.keyDown(field, { key: 'Escape' });
    fake.publish('input-key-press', 'KeyG');
    expect(changes).toEqual([['ControlLeft'], ['ControlLeft', 'KeyG']]);
    expect(onClose).not.toHaveBeenCalled();
    field.blur();
    expect(fake.listeners('input-key-press')).toBe(0);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });
});

describe('KeyInput presses', () => {
  // Each press builds on the combination handed out before it, not on the value last drawn.
  it.each([
    ['two presses in one batch', true, true],
    ['an owner that shows only an echo still to come', false, false],
  ])('%s keep the held modifier', async (_name, ownerFollows, together) => {
    const fake = installFakeChannel();
    const changes: string[][] = [];
    function Owner() {
      const [keys, setKeys] = useState<string[]>([]);
      return (
        <KeyInput
          label="Keys"
          value={keys}
          onChange={(next) => {
            changes.push(next);
            if (ownerFollows) setKeys(next);
          }}
        />
      );
    }
    render(<Owner />);
    screen.getByLabelText('Keys').focus();
    await settle();
    const presses = [['input-key-press', 'ControlLeft'], ['input-key-press', 'KeyF']] as const;
    if (together) fake.publishTogether(presses);
    else presses.forEach(([event, key]) => fake.publish(event, key));
    expect(changes.at(-1)).toEqual(['ControlLeft', 'KeyF']);
    fake.publish('input-key-release', 'KeyF');
    fake.publish('input-key-press', 'KeyG');
    expect(changes.at(-1)).toEqual(['KeyG']);
  });
});

describe('DiscreetTextField', () => {
  it('reports a changed text once, on Enter or on leaving, and nothing for an unchanged one', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const { rerender } = render(<DiscreetTextField value="Rose" onChange={onChange} />);
    const startEditing = () => {
      fireEvent.mouseEnter(screen.getByText('Rose').parentElement!);
      fireEvent.click(screen.getByRole('button', { name: 'edit text' }));
      return screen.getByRole('textbox');
    };
    expect(screen.queryByRole('button', { name: 'edit text' })).toBeNull();
    expect(startEditing()).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(onChange).not.toHaveBeenCalled();
    startEditing();
    await user.keyboard(' rain{Enter}');
    expect(onChange).toHaveBeenLastCalledWith('Rose rain');
    await user.type(startEditing(), '!');
    fireEvent.blur(screen.getByRole('textbox'));
    expect(onChange).toHaveBeenLastCalledWith('Rose!');
    expect(onChange).toHaveBeenCalledTimes(2);
    rerender(<DiscreetTextField value="" onChange={onChange} editBt={false} />);
    expect(screen.getByRole('button', { name: 'edit text' })).toBeInTheDocument();
  });
});

describe('AssetPicker', () => {
  it('imports the picked file and names it by its base name; a cancelled dialog selects nothing', async () => {
    const fake = installFakeChannel();
    let chosen: string | null = '/home/me/sounds/airhorn.mp3';
    fake.answer('select_file', () => chosen);
    fake.answer('assets_resolve_asset', () => 'ab'.repeat(32));
    fake.answer('plugin:path|basename', (args) => String(args?.path).split('/').pop());
    const onSelect = vi.fn();
    const onLoading = vi.fn();
    render(<AssetPicker label="Sound" title="Select Sound" filters={[['Sound', ['mp3']]]} onSelect={onSelect} onLoading={onLoading} />);
    fireEvent.click(screen.getByRole('button', { name: 'select file' }));
    await waitFor(() => expect(onSelect).toHaveBeenCalledWith({ name: 'airhorn.mp3', asset: 'ab'.repeat(32) }));
    expect(onLoading).toHaveBeenCalledTimes(1);
    expect(fake.invoked[0]).toEqual({ command: 'select_file', args: { title: 'Select Sound', filters: [['Sound', ['mp3']]] } });

    chosen = null;
    onSelect.mockClear();
    fireEvent.click(screen.getByRole('button', { name: 'select file' }));
    await settle();
    expect(onSelect).not.toHaveBeenCalled();
    expect(fake.invoked.filter((c) => c.command === 'assets_resolve_asset')).toHaveLength(1);
  });

  it('keeps the digest as "Error" when the base name fails, and selects nothing when the import fails', async () => {
    const fake = installFakeChannel();
    fake.answer('select_file', () => '/tmp/x.png');
    fake.answer('assets_resolve_asset', () => 'cd'.repeat(32));
    const onSelect = vi.fn();
    render(<AssetPicker variant="image" onSelect={onSelect} />);
    fireEvent.click(screen.getByRole('button', { name: 'select image' }));
    await waitFor(() => expect(onSelect).toHaveBeenCalledWith({ name: 'Error', asset: 'cd'.repeat(32) }));
    expect(fake.invoked[0].args).toEqual({ title: undefined, filters: [['Image', ['png', 'webp', 'jpg', 'jpeg', 'svg', 'gif']], ['All files', ['*']]] });

    fake.answer('assets_resolve_asset', () => {
      throw new Error('unreadable');
    });
    onSelect.mockClear();
    fireEvent.click(screen.getByRole('button', { name: 'select image' }));
    await settle();
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('shows a stored image from the data folder and offers its removal while hovered', async () => {
    const fake = installFakeChannel();
    fake.answer('plugin:path|resolve_directory', () => '/data');
    fake.answer('plugin:path|join', (args) => (args?.paths as string[]).join('/'));
    const onSelect = vi.fn();
    const digest = 'ef'.repeat(32);
    render(<AssetPicker variant="image" asset={{ name: 'logo.png', asset: digest }} onSelect={onSelect} />);
    const tile = screen.getByRole('button', { name: 'logo.png' });
    await waitFor(() => expect(getComputedStyle(tile).backgroundImage).toContain(encodeURIComponent(`/data/assets/${digest}`)));
    fireEvent.mouseEnter(tile.parentElement!);
    fireEvent.click(screen.getByRole('button', { name: 'remove image' }));
    expect(onSelect).toHaveBeenCalledWith(null);
    expect(fake.invoked.filter((c) => c.command === 'select_file')).toHaveLength(0);
  });
});
