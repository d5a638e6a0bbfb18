// "Simulate Event" (Ctrl+G): sends one made-up live event to the back end, as the live-site window would.
// Its values are kept between openings while the window lives.
import { useEffect, useState, type ReactNode } from 'react';
import {
  Autocomplete,
  Box,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Paper,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { emit } from '../ipc/channel';
import type { LivePayload } from '../lib/livePayload';
import { liveEventKinds, type Gift, type LiveEventItem, type LiveEventKind } from '../lib/records';
import { uuidV4 } from '../lib/uuid';
import { EventTypeTile } from '../components/EventTypeTile';
import { useGiftCatalogue } from './giftCatalogue';

type Field = 'gift' | 'amount' | 'comment';

export interface KindValues {
  data: { type: LiveEventKind; amount: number | null; gift?: number; comment?: string };
  actives: Partial<Record<Field, boolean>>;
}
export type SimulateState = { current: LiveEventKind; datas: Record<LiveEventKind, KindValues> };

export function initialSimulateState(): SimulateState {
  const datas = Object.fromEntries(
    liveEventKinds.map((kind) => [
      kind,
      { data: kind === 'gift' ? { type: kind, amount: 1, gift: 5655 } : { type: kind, amount: 1 }, actives: {} },
    ]),
  ) as Record<LiveEventKind, KindValues>;
  return { current: 'gift', datas };
}

export function fieldsOf(kind: LiveEventKind): Field[] {
  if (kind === 'gift') return ['gift', 'amount'];
  if (kind === 'comment') return ['comment', 'amount'];
  return ['amount'];
}

// The event the back end receives; keys never set stay out, an amount that is no number goes as null.
// A like carries its amount also as "likeCount", the count a like trigger adds up; "repeatCount" stays for
// every kind.
export function simulatedEvent(values: KindValues, userId: string = uuidV4()): LiveEventItem {
  const { data } = values;
  const payload: LivePayload = {};
  if (data.comment !== undefined) payload.comment = data.comment;
  if (data.gift !== undefined) payload.giftId = data.gift;
  payload.userId = userId;
  payload.repeatCount = data.amount;
  if (data.type === 'like') payload.likeCount = data.amount;
  payload.diamondCount = 1;
  payload.repeatEnd = true;
  return { sub_type: data.type, payload };
}

// Only gifts whose name holds the typed text (case-sensitive); nothing before anything is typed.
export function filterGifts(gifts: readonly Gift[], typed: string): Gift[] {
  return typed === '' ? [] : gifts.filter((gift) => gift.name.includes(typed));
}

function GiftPicture({ gift }: { gift: Gift | undefined }) {
  return gift?.icon_asset ? <img src={gift.icon_asset} alt="" width={40} height={40} /> : null;
}

function GiftField({ value, disabled, onChange }: { value: number | undefined; disabled: boolean; onChange: (id: number) => void }) {
  const { availables, availablesIndex } = useGiftCatalogue();
  const chosen = value === undefined ? undefined : availablesIndex.get(value);
  const [typed, setTyped] = useState(chosen?.name ?? '');
  // The chosen gift's name shows once the catalogue knows it (it may arrive after the dialog opened).
  useEffect(() => {
    if (chosen) setTyped(chosen.name);
  }, [chosen]);
  return (
    <Autocomplete<Gift>
      sx={{ flex: 1 }}
      disabled={disabled}
      options={availables}
      value={chosen ?? null}
      inputValue={typed}
      onInputChange={(_, text) => setTyped(text)}
      // Clearing the text keeps the chosen gift.
      onChange={(_, gift) => gift && onChange(gift.id)}
      filterOptions={(options, { inputValue }) => filterGifts(options, inputValue)}
      getOptionLabel={(gift) => gift.name}
      isOptionEqualToValue={(a, b) => a.id === b.id}
      renderOption={({ key, ...props }, gift) => (
        <Box component="li" key={key} {...props} sx={{ display: 'flex', gap: 1 }}>
          <GiftPicture gift={gift} />
          <Box>
            <Typography>{gift.name}</Typography>
            <Typography variant="caption" color="text.secondary" component="div">
              Coins {gift.diamonds}
            </Typography>
            <Typography variant="caption" color="text.secondary" component="div">
              Id {gift.id}
            </Typography>
          </Box>
        </Box>
      )}
      renderInput={(params) => (
        <TextField
          {...params}
          label="gift"
          slotProps={{
            ...params.slotProps,
            input: { ...params.slotProps.input, startAdornment: <GiftPicture gift={chosen} /> },
          }}
        />
      )}
    />
  );
}

function FieldRow({ name, active, onToggle, children }: { name: Field; active: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <Paper elevation={2} sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1 }}>
      <Checkbox checked={active} onChange={onToggle} slotProps={{ input: { 'aria-label': `enable ${name}` } }} />
      <Typography sx={{ minWidth: 70 }} color={active ? 'text.primary' : 'text.disabled'}>
        {name}
      </Typography>
      {children}
    </Paper>
  );
}

export function SimulateEventDialog({
  open,
  onClose,
  state,
  setState,
}: {
  open: boolean;
  onClose: () => void;
  state: SimulateState;
  setState: (update: (state: SimulateState) => SimulateState) => void;
}) {
  const values = state.datas[state.current];
  const update = (change: (values: KindValues) => KindValues) =>
    setState((s) => ({ ...s, datas: { ...s.datas, [s.current]: change(s.datas[s.current]) } }));
  const setData = (data: Partial<KindValues['data']>) => update((v) => ({ ...v, data: { ...v.data, ...data } }));
  const toggle = (field: Field) => update((v) => ({ ...v, actives: { ...v.actives, [field]: !v.actives[field] } }));

  const editor = (field: Field) => {
    const disabled = !values.actives[field];
    switch (field) {
      case 'amount':
        return (
          <TextField
            type="number"
            label="amount"
            disabled={disabled}
            value={values.data.amount ?? ''}
            onChange={(e) => {
              const number = Number.parseInt(e.target.value, 10);
              setData({ amount: Number.isNaN(number) ? null : number });
            }}
            sx={{ flex: 1 }}
          />
        );
      case 'comment':
        return (
          <TextField
            label="comment"
            disabled={disabled}
            value={values.data.comment ?? ''}
            onChange={(e) => setData({ comment: e.target.value })}
            sx={{ flex: 1 }}
          />
        );
      case 'gift':
        return <GiftField value={values.data.gift} disabled={disabled} onChange={(gift) => setData({ gift })} />;
    }
  };

  return (
    <Dialog open={open} onClose={onClose}>
      <DialogTitle>Simulate Event</DialogTitle>
      <DialogContent>
        <Stack direction="row" spacing={1} sx={{ py: 1 }}>
          {liveEventKinds.map((kind) => (
            <EventTypeTile key={kind} event={kind} current={state.current} onClick={() => setState((s) => ({ ...s, current: kind }))} />
          ))}
        </Stack>
        <Stack sx={{ minHeight: 300, gap: '30px', pt: 2 }}>
          {fieldsOf(state.current).map((field) => (
            <FieldRow key={`${state.current}-${field}`} name={field} active={!!values.actives[field]} onToggle={() => toggle(field)}>
              {editor(field)}
            </FieldRow>
          ))}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
        <Button variant="contained" onClick={() => emit('tiktok::event', [simulatedEvent(values)])}>
          Simulate
        </Button>
      </DialogActions>
    </Dialog>
  );
}

// Ctrl+G anywhere in the window; Shift+Ctrl+G ("G") is left alone.
export function useSimulateShortcut(open: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === 'g') {
        e.preventDefault();
        open();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
}
