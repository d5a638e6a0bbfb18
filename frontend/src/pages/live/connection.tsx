// The two connection groups under the log: a button coloured by the source's state, and its field.
import { Box, Button, TextField } from '@mui/material';
import type { ReactNode } from 'react';

export type ConnectionState = 'Disconnected' | 'Connecting' | 'Connected' | string;

export function connectionColor(state: ConnectionState): 'success' | 'warning' | 'error' {
  if (state === 'Connected') return 'success';
  if (state === 'Connecting') return 'warning';
  return 'error';
}

// Connected or on the way: the button ends the connection; otherwise it starts one.
export const isConnectedOrConnecting = (state: ConnectionState) => state === 'Connected' || state === 'Connecting';

export interface ConnectionGroupProps {
  name: string;
  logo: ReactNode;
  state: ConnectionState;
  onButton: () => void;
  value: string;
  onValue: (text: string) => void;
  placeholder: string;
  masked?: boolean;
}

export function ConnectionGroup({ name, logo, state, onButton, value, onValue, placeholder, masked }: ConnectionGroupProps) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: 1 }}>
      <Button
        variant="contained"
        color={connectionColor(state)}
        onClick={onButton}
        aria-label={name}
        data-state={state}
        sx={{ minWidth: 0, p: 0.5 }}
      >
        {logo}
      </Button>
      <TextField
        size="small"
        variant="outlined"
        type={masked ? 'password' : 'text'}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onValue(e.target.value)}
        slotProps={{ htmlInput: { 'aria-label': placeholder, spellCheck: false, autoComplete: 'off' } }}
      />
    </Box>
  );
}
