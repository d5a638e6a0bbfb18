// The Settings page: whether integration processes are connected, the live user id, the stop-actions
// hotkey, and the program's version with its update.
import { useEffect, useState, type ReactNode } from 'react';
import { Box, List, ListItem, ListItemIcon, ListItemText, Paper, TextField, Tooltip, Typography } from '@mui/material';
import PowerIcon from '@mui/icons-material/Power';
import { PagePanel } from '../../components/PagePanel';
import { KeyInput } from '../../components/KeyInput';
import { emit, invoke } from '../../ipc/channel';
import { useEventValue, useSyncedValue } from '../../ipc/bindings';
import { readUpdateState, UpdateControl } from './UpdateControl';
import { useEchoedValue } from '../../ipc/echoedValue';

// Kept for the life of the window's page: the program's version (asked again on every display, shown
// meanwhile), and whether the service has been asked for the newest version yet.
export interface SettingsWindowState {
  version: string | null;
  serviceAsked: boolean;
}
export const newSettingsWindowState = (): SettingsWindowState => ({ version: null, serviceAsked: false });
const windowState = newSettingsWindowState();

const asText = (payload: unknown) => (typeof payload === 'string' ? payload : '');
const asKeyList = (payload: unknown) =>
  Array.isArray(payload) ? payload.filter((key): key is string => typeof key === 'string') : [];

// The page reads and writes its configuration values through "config::value::<key>", "config::value::req"
// and "config::value::post".
function useConfigValue<T>(key: string, read: (payload: unknown) => T) {
  return useEchoedValue(
    {
      published: `config::value::${key}`,
      ask: () => emit('config::value::req', key),
      post: (value) => emit('config::value::post', [key, value]),
    },
    read,
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Box sx={{ p: '10px' }}>
      <Paper variant="outlined" sx={{ p: 2 }}>
        <Typography variant="h6" sx={{ mb: 1 }}>
          {title}
        </Typography>
        {children}
      </Paper>
    </Box>
  );
}

function useProgramVersion(kept: SettingsWindowState): string | null {
  const [version, setVersion] = useState(kept.version);
  useEffect(() => {
    let shown = true;
    invoke('plugin:app|version').then(
      (answer) => {
        if (typeof answer !== 'string') return;
        kept.version ??= answer;
        if (shown) setVersion(kept.version);
      },
      (error) => console.warn('the program version is not known:', error),
    );
    return () => {
      shown = false;
    };
  }, [kept]);
  return version;
}

export default function SettingsPage() {
  return <SettingsView kept={windowState} />;
}

export function SettingsView({ kept }: { kept: SettingsWindowState }) {
  const [uniqueId, setUniqueId] = useConfigValue('user_uniqueid', asText);
  const [stopKeys, setStopKeys] = useConfigValue('hotkey_stop_actions', asKeyList);
  const updateState = readUpdateState(useEventValue('settings::update-state::post', [0, null], () => {}));
  const latest = useEventValue('settings::latest::post', null, () => {
    emit('settings::latest::req');
    if (!kept.serviceAsked) {
      kept.serviceAsked = true;
      emit('settings::api::latest::req');
    }
  });
  const [integrationsConnected] = useSyncedValue<boolean>('command-executor::socket-status', false);
  const version = useProgramVersion(kept);

  return (
    <PagePanel data-page="settings" sx={{ flexDirection: 'column', overflowY: 'auto', userSelect: 'none' }}>
      <Section title="Connections">
        <List dense disablePadding>
          <ListItem>
            <ListItemIcon>
              <PowerIcon color={integrationsConnected === true ? 'success' : 'error'} data-testid="integrations-connected" data-connected={integrationsConnected === true} />
            </ListItemIcon>
            <ListItemText primary="Integração" />
          </ListItem>
        </List>
      </Section>
      <Section title="Live">
        <Tooltip title="arroba do perfil do tiktok">
          <TextField
            size="small"
            variant="outlined"
            label="Unique Id"
            value={uniqueId}
            onChange={(e) => setUniqueId(e.target.value)}
            slotProps={{ inputLabel: { shrink: true }, htmlInput: { spellCheck: false } }}
          />
        </Tooltip>
      </Section>
      <Section title="Hotkeys">
        <KeyInput label="Stop Actions" size="small" value={stopKeys} onChange={setStopKeys} />
      </Section>
      <Section title="App">
        <UpdateControl version={version} latest={latest} updateState={updateState} />
      </Section>
    </PagePanel>
  );
}
