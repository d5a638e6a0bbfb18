// Picks several actions of the current profile from the main window's action index. Ids the index does
// not know (a deleted action) stay in the value but are left out of the text.
import { Checkbox, FormControl, InputLabel, ListItemText, MenuItem, OutlinedInput, Select, type FormControlProps } from '@mui/material';
import { useEventActionCache } from '../shell/actionCaches';
import { OneLine } from './OneLine';

export type ActionSelectorProps = Omit<FormControlProps, 'onChange'> & {
  value: string[];
  onChange: (ids: string[]) => void;
};

const labelId = 'events-targets-multi-label';

export function ActionSelector({ value, onChange, ...control }: ActionSelectorProps) {
  const { actionsIndex } = useEventActionCache();
  const selected = Array.isArray(value) ? value : [];
  return (
    <FormControl size="small" {...control}>
      <InputLabel id={labelId} shrink>
        Actions
      </InputLabel>
      <Select<string[]>
        labelId={labelId}
        multiple
        value={selected}
        input={<OutlinedInput notched label="Actions" />}
        onChange={(event) => {
          const next = event.target.value;
          onChange(typeof next === 'string' ? next.split(',') : next);
        }}
        renderValue={(ids) => {
          const text = ids
            .map((id) => actionsIndex.get(id)?.name)
            .filter((name): name is string => typeof name === 'string')
            .join(', ');
          return (
            <OneLine text={text} sx={{ fontSize: 13 }} />
          );
        }}
      >
        {[...actionsIndex.values()].map((action) => (
          <MenuItem key={action.id} value={action.id}>
            <Checkbox size="small" checked={selected.includes(action.id)} />
            <ListItemText disableTypography primary={<OneLine text={action.name} />} />
          </MenuItem>
        ))}
      </Select>
    </FormControl>
  );
}
