// "Edit Event": edits the filter of one trigger on three tabs (live events, hotkeys, donations) and hands
// the new filter to its owner; it sends nothing itself. A tab's editor is made when its tab is first shown
// and lives while the dialog is open, so switching tabs loses nothing; each opening starts afresh.
import { useEffect, useMemo, useReducer, useRef, useState, type ReactElement, type ReactNode } from 'react';
import {
  Autocomplete,
  Box,
  Button,
  Checkbox,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  MenuItem,
  Select,
  Stack,
  Switch,
  Tab,
  Tabs,
  TextField,
  Typography,
} from '@mui/material';
import { Icon } from '../../components/icons';
import { useEditorDialogProps } from '../../components/editorDialog';
import { EventTypeTile } from '../../components/EventTypeTile';
import { KeyInput } from '../../components/KeyInput';
import { useGiftCatalogue } from '../../shell/giftCatalogue';
import { liveEventKinds, type Gift } from '../../lib/records';
import {
  decimalFromText,
  integerFromText,
  kindFilterKeys,
  pixEditorOutput,
  pixEditorState,
  roleChoices,
  tiktokEditorOutput,
  tiktokEditorReduce,
  tiktokEditorState,
  usersFromText,
  type Filter,
  type FilterKey,
  type KeyedValues,
} from './triggerFilter';

const filterTypes = ['tiktok', 'hotkey', 'pix'] as const;
type FilterType = (typeof filterTypes)[number];

interface EditorProps {
  value: Filter | undefined;
  onChange: (filter: Filter) => void;
  hidden: boolean;
}

// One framed row: the key's name as legend, its switch, then its control (disabled while off).
function FilterFieldRow({ name, enabled, onToggle, children }: { name: FilterKey; enabled: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <Box
      component="fieldset"
      data-filter-key={name}
      sx={{ border: 1, borderColor: 'divider', borderRadius: 1, width: '100%', display: 'flex', flexDirection: 'row', alignItems: 'center', gap: 1, m: 0, px: 1 }}
    >
      <Box component="legend" sx={{ fontSize: 14, color: 'text.secondary', px: 0.5 }}>
        {name}
      </Box>
      <Switch checked={enabled} onChange={onToggle} slotProps={{ input: { 'aria-label': `${name} on` } }} />
      {children}
    </Box>
  );
}

const numberText = (value: unknown) => (typeof value === 'number' ? String(value) : '');

function AmountControl({ value, disabled, fixedRange, onChange }: { value: unknown; disabled: boolean; fixedRange?: boolean; onChange: (value: unknown) => void }) {
  const range = value !== null && typeof value === 'object' ? (value as { min?: unknown; max?: unknown }) : null;
  return (
    <Stack direction="row" spacing={1} sx={{ flex: 1, alignItems: 'center' }}>
      {range ? (
        (['min', 'max'] as const).map((bound) => (
          <TextField
            key={bound}
            size="small"
            type="number"
            label={bound === 'min' ? 'Min' : 'Max'}
            disabled={disabled}
            value={numberText(range[bound])}
            slotProps={{ inputLabel: { shrink: true } }}
            onChange={(e) => onChange({ ...range, [bound]: decimalFromText(e.target.value) })}
          />
        ))
      ) : (
        <TextField
          size="small"
          type="number"
          label="Amount"
          disabled={disabled}
          value={numberText(value)}
          onChange={(e) => onChange(decimalFromText(e.target.value))}
        />
      )}
      {!fixedRange && (
        <Select
          size="small"
          disabled={disabled}
          sx={{ minWidth: 102 }}
          value={range ? 'ranged' : 'single'}
          onChange={(e) => onChange(e.target.value === 'ranged' ? { min: 1, max: 2 } : 1)}
          inputProps={{ 'aria-label': 'amount form' }}
        >
          <MenuItem value="single">Single</MenuItem>
          <MenuItem value="ranged">Ranged</MenuItem>
        </Select>
      )}
    </Stack>
  );
}

function RoleControl({ value, disabled, onChange }: { value: unknown; disabled: boolean; onChange: (roles: string[]) => void }) {
  const names = Array.isArray(value) ? value : [];
  const chosen = roleChoices.filter(([name]) => names.includes(name));
  return (
    <Autocomplete
      multiple
      fullWidth
      disabled={disabled}
      options={roleChoices}
      value={chosen}
      getOptionLabel={([, label]) => label}
      isOptionEqualToValue={(option, selected) => option[0] === selected[0]}
      onChange={(_, selected) => onChange(selected.map(([name]) => name))}
      renderInput={(params) => <TextField {...params} variant="standard" label="Availables Roles" placeholder="Roles" />}
    />
  );
}

function GiftIcon({ gift }: { gift: Gift | undefined }) {
  if (!gift) return null;
  return gift.icon_asset ? (
    <img src={gift.icon_asset} alt="" width={40} height={40} />
  ) : (
    <CircularProgress size={40} />
  );
}

function GiftControl({ value, disabled, onChange }: { value: unknown; disabled: boolean; onChange: (id: number) => void }) {
  const { availables, availablesIndex } = useGiftCatalogue();
  const chosen = typeof value === 'number' ? (availablesIndex.get(value) ?? null) : null;
  return (
    <Autocomplete<Gift>
      fullWidth
      disabled={disabled}
      options={availables}
      value={chosen}
      getOptionLabel={(gift) => gift.name}
      isOptionEqualToValue={(option, selected) => option.name.toLowerCase() === selected.name.toLowerCase()}
      // Clearing the field keeps the gift: a gift filter always names one.
      onChange={(_, gift) => gift && onChange(gift.id)}
      renderOption={({ key, ...props }, gift) => (
        <li key={key} {...props}>
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center', width: '100%' }}>
            <GiftIcon gift={gift} />
            <Box sx={{ flex: 1 }}>
              <Typography>{gift.name}</Typography>
              <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
                <Typography variant="caption">{`Coins ${gift.diamonds}`}</Typography>
                <Typography variant="caption">{`Id ${gift.id}`}</Typography>
              </Stack>
            </Box>
          </Stack>
        </li>
      )}
      renderInput={(params) => (
        <TextField
          {...params}
          variant="standard"
          slotProps={{
            ...params.slotProps,
            input: { ...params.slotProps.input, startAdornment: <GiftIcon gift={chosen ?? undefined} /> },
          }}
        />
      )}
    />
  );
}

// The list shows ", "-joined names; the text typed is kept while typing so that a trailing comma stays.
function UsersControl({ value, disabled, onChange }: { value: unknown; disabled: boolean; onChange: (users: string[]) => void }) {
  const users = Array.isArray(value) ? value.map(String) : [];
  const [text, setText] = useState(users.join(', '));
  return (
    <TextField
      fullWidth
      size="small"
      disabled={disabled}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(usersFromText(e.target.value));
      }}
    />
  );
}

function PlainInput({ value, disabled, type, onChange }: { value: unknown; disabled: boolean; type: 'number' | 'text'; onChange: (text: string) => void }) {
  return (
    <TextField
      fullWidth
      size="small"
      type={type}
      disabled={disabled}
      value={value === null || value === undefined ? '' : String(value)}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function TiktokKeyControl({ name, value, disabled, set }: { name: FilterKey; value: unknown; disabled: boolean; set: (value: unknown) => void }) {
  switch (name) {
    case 'amount':
      return <AmountControl value={value} disabled={disabled} onChange={set} />;
    case 'role':
      return <RoleControl value={value} disabled={disabled} onChange={set} />;
    case 'gift':
      return <GiftControl value={value} disabled={disabled} onChange={set} />;
    case 'max_activation':
      return <PlainInput type="number" value={value} disabled={disabled} onChange={(text) => set(integerFromText(text))} />;
    case 'cooldown':
      return <PlainInput type="number" value={value} disabled={disabled} onChange={(text) => set(decimalFromText(text))} />;
    case 'users':
      return <UsersControl value={value} disabled={disabled} onChange={set} />;
    default:
      return <PlainInput type="text" value={value} disabled={disabled} onChange={set} />;
  }
}

// Hands its output on at creation and after every change; the value is read once.
function useOutput(output: Filter, onChange: (filter: Filter) => void) {
  const report = useRef(onChange);
  report.current = onChange;
  useEffect(() => report.current(output), [output]);
}

export function TiktokFilterEditor({ value, onChange, hidden }: EditorProps) {
  const [state, dispatch] = useReducer(tiktokEditorReduce, value, tiktokEditorState);
  useOutput(useMemo(() => tiktokEditorOutput(state), [state]), onChange);
  const entry = state.entries[state.current];
  return (
    <Box hidden={hidden}>
      <Stack direction="row" spacing={1} sx={{ mb: 2 }}>
        {liveEventKinds.map((kind) => (
          <EventTypeTile key={kind} event={kind} current={state.current} onClick={() => dispatch({ kind: 'select', sub_type: kind })} />
        ))}
      </Stack>
      <Stack spacing="30px" sx={{ minHeight: 300 }}>
        {kindFilterKeys[state.current].map((name) => (
          <FilterFieldRow key={`${state.current}:${name}`} name={name} enabled={!!entry.actives[name]} onToggle={() => dispatch({ kind: 'toggle', key: name })}>
            <TiktokKeyControl name={name} value={entry.data[name]} disabled={!entry.actives[name]} set={(v) => dispatch({ kind: 'set', key: name, value: v })} />
          </FilterFieldRow>
        ))}
      </Stack>
    </Box>
  );
}

export function PixFilterEditor({ value, onChange, hidden }: EditorProps) {
  const [state, setState] = useState<KeyedValues>(() => pixEditorState(value));
  useOutput(useMemo(() => pixEditorOutput(state), [state]), onChange);
  const toggle = (key: string) => setState((s) => ({ data: s.data, actives: { ...s.actives, [key]: !s.actives[key] } }));
  const set = (key: string, v: unknown) => setState((s) => ({ data: { ...s.data, [key]: v }, actives: s.actives }));
  const amount = state.data.amount;
  return (
    <Box hidden={hidden}>
      <Stack spacing="30px" sx={{ minHeight: 300 }}>
        <FilterFieldRow name="amount" enabled={!!state.actives.amount} onToggle={() => toggle('amount')}>
          <AmountControl
            fixedRange
            value={amount !== null && typeof amount === 'object' ? amount : { min: null, max: null }}
            disabled={!state.actives.amount}
            onChange={(v) => set('amount', v)}
          />
        </FilterFieldRow>
        <FilterFieldRow name="message" enabled={!!state.actives.message} onToggle={() => toggle('message')}>
          <PlainInput type="text" value={state.data.message} disabled={!state.actives.message} onChange={(text) => set('message', text)} />
        </FilterFieldRow>
      </Stack>
    </Box>
  );
}

export function HotkeyFilterEditor({ value, onChange, hidden }: EditorProps) {
  const [state, setState] = useState<Filter>(() => ({ ...(value ?? {}) }));
  useOutput(state, onChange);
  return (
    <Stack hidden={hidden} spacing={2} sx={{ pt: 1, display: hidden ? 'none' : 'flex' }}>
      <KeyInput label="Combination" value={Array.isArray(state.keys) ? state.keys : []} onChange={(keys) => setState((s) => ({ ...s, keys }))} />
      <FormControlLabel
        label="Repeat Key Stroke"
        control={<Checkbox checked={state.repeat_stroke === true} onChange={(e) => setState((s) => ({ ...s, repeat_stroke: e.target.checked }))} />}
      />
    </Stack>
  );
}

const tabIcon = { width: 36, height: 36 };

export interface TriggerEditorDialogProps {
  filter: Filter;
  onSave: (filter: Filter) => void;
  onClose: () => void;
}

// Shown while its owner keeps it; the owner removes it on close, so each opening starts afresh.
export function TriggerEditorDialog({ filter, onSave, onClose }: TriggerEditorDialogProps) {
  const initialType: FilterType = (filterTypes as readonly unknown[]).includes(filter.type) ? (filter.type as FilterType) : 'tiktok';
  const [tab, setTab] = useState(filterTypes.indexOf(initialType));
  const [shownTabs, setShownTabs] = useState(() => new Set([tab]));
  const [goal, setGoal] = useState<boolean | undefined>(typeof filter.goal === 'boolean' ? filter.goal : undefined);
  const values = useRef<Record<FilterType, Filter>>({ tiktok: {}, hotkey: {}, pix: {} });
  const editorValue = (type: FilterType) => (type === initialType ? filter : undefined);
  const keep = (type: FilterType) => (value: Filter) => {
    values.current[type] = value;
  };

  const save = () => {
    const type = filterTypes[tab];
    const saved: Filter = { ...values.current[type], type };
    if (type === 'tiktok' && goal !== undefined) saved.goal = goal;
    onSave(saved);
    onClose();
  };

  const dialogProps = useEditorDialogProps();
  return (
    <Dialog {...dialogProps} onClose={onClose} fullWidth maxWidth="md">
      <DialogTitle>Edit Event</DialogTitle>
      <DialogContent>
        <Tabs
          value={tab}
          onChange={(_, n: number) => {
            setTab(n);
            setShownTabs((shown) => new Set(shown).add(n));
          }}
          variant="scrollable"
        >
          {[
            ['Tiktok', <Icon shape="TikTok" key="icon" style={tabIcon} />],
            ['Hotkeys', <Icon shape="Keyboard" key="icon" style={tabIcon} />],
            ['Pix', <Icon shape="Pix" key="icon" style={{ ...tabIcon, color: '#32BCAD' }} />],
          ].map(([label, icon], n) => (
            <Tab
              key={n}
              label={label}
              icon={icon as ReactElement}
              iconPosition="start"
              id={`vertical-tab-${n}`}
              aria-controls={`vertical-tabpanel-${n}`}
              sx={{ justifyContent: 'flex-start', minHeight: 48 }}
            />
          ))}
        </Tabs>
        {filterTypes.map((type, n) => {
          const Editor = type === 'tiktok' ? TiktokFilterEditor : type === 'hotkey' ? HotkeyFilterEditor : PixFilterEditor;
          if (!shownTabs.has(n)) return null;
          return (
            <Box key={type} role="tabpanel" id={`vertical-tabpanel-${n}`} hidden={tab !== n} sx={{ pt: 2 }}>
              <Editor value={editorValue(type)} onChange={keep(type)} hidden={tab !== n} />
            </Box>
          );
        })}
      </DialogContent>
      <DialogActions>
        {tab === 0 && (
          <FormControlLabel label="Goal" control={<Switch checked={goal === true} onChange={(e) => setGoal(e.target.checked)} />} />
        )}
        <Button onClick={save}>Save</Button>
        <Button onClick={onClose}>Cancel</Button>
      </DialogActions>
    </Dialog>
  );
}
