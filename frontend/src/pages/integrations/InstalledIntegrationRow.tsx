// One installed integration: its state (the busy display while the registry works on it, else its
// buttons), its name, an update offer when the store has a newer version, and uninstall.
import { useEffect, useState, type ReactElement } from 'react';
import { Box, CircularProgress, Divider, IconButton, ListItem, Paper, Tooltip, Typography } from '@mui/material';
import StopIcon from '@mui/icons-material/Stop';
import RocketLaunchIcon from '@mui/icons-material/RocketLaunch';
import UploadIcon from '@mui/icons-material/Upload';
import SettingsIcon from '@mui/icons-material/Settings';
import DownloadIcon from '@mui/icons-material/Download';
import DeleteIcon from '@mui/icons-material/Delete';
import { emit, subscribe } from '../../ipc/channel';
import { useEventValue, useSyncedValue } from '../../ipc/bindings';
import { DownloadProgress, PercentCircle } from './DownloadProgress';
import { UninstallDialog } from './UninstallDialog';
import { useIntegrationSettingsDialog } from './IntegrationSettingsDialog';
import {
  isLibrary,
  rowControls,
  standbyStatus,
  withBusyMessage,
  withBusyProgress,
  type BusyDisplay,
  type IntegrationStatus,
  type Manifest,
} from './integrationRecords';

const tooltipDelay = 1000;

function Tip({ title, children }: { title: string; children: ReactElement }) {
  return (
    <Tooltip title={title} enterDelay={tooltipDelay}>
      <span>{children}</span>
    </Tooltip>
  );
}

export function InstalledIntegrationRow({ manifest }: { manifest: Manifest }) {
  const ns = manifest.namespace;
  const [config, setConfig] = useState<{ value: unknown } | null>(null);
  const [status] = useSyncedValue<IntegrationStatus>(`integration::busy(${ns})`, standbyStatus);
  const [busy, setBusy] = useState<BusyDisplay | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [uninstalling, setUninstalling] = useState(false);
  const storeManifest = useEventValue(`integration::${ns}::api::manifest::post`, null, () =>
    emit('integrations::api::manifest::req', ns),
  );
  const settings = useIntegrationSettingsDialog();

  useEffect(
    () =>
      subscribe(
        [[`integration::${ns}::user-config`, (e) => setConfig({ value: e.payload === null ? {} : e.payload })]],
        () => emit('integration::user-config::req', ns),
      ),
    [ns],
  );
  useEffect(
    () =>
      subscribe([
        [`integration::${ns}::busy-progress`, (e) => setBusy((d) => withBusyProgress(d, e.payload))],
        [`integration::${ns}::busy-message`, (e) => setBusy((d) => withBusyMessage(d, e.payload))],
      ]),
    [ns],
  );

  if (!config) return null;
  const controls = rowControls({ namespace: ns, manifest, status, configArrived: true, storeManifest, downloading });
  const library = isLibrary(manifest);
  const hiddenForLibrary = library ? { visibility: 'hidden' as const } : undefined;

  return (
    <ListItem data-integration={ns} disablePadding sx={{ py: 0.5 }}>
      <Paper sx={{ width: '100%', height: '100%', display: 'flex', flexWrap: 'nowrap', alignItems: 'center', gap: 1, p: 1 }}>
        {busy !== null ? (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }} data-busy>
            {busy.progress !== undefined && busy.progress !== -1 ? (
              <PercentCircle percent={busy.progress} />
            ) : (
              <CircularProgress size={30} />
            )}
            <Typography variant="caption">{busy.message ?? ''}</Typography>
          </Box>
        ) : (
          <Box sx={{ display: 'flex', alignItems: 'center' }}>
            <Divider orientation="vertical" flexItem />
            {controls.stop && (
              <Tip title="fechar a integração">
                <IconButton aria-label="stop" color="error" sx={hiddenForLibrary} onClick={() => emit('integration::quit::post', ns)}>
                  <StopIcon />
                </IconButton>
              </Tip>
            )}
            {(controls.execute || !controls.stop) && (
              <Tip title="execute a ingracao">
                <IconButton aria-label="execute" disabled={!controls.execute} sx={hiddenForLibrary} onClick={() => emit('integration::execute::req', ns)}>
                  <RocketLaunchIcon />
                </IconButton>
              </Tip>
            )}
            <Tip title="deploy serve para resolver as configuraces feitas na integracao">
              <IconButton aria-label="deploy" disabled={!controls.deploy} onClick={() => emit('integration::deploy::req', ns)}>
                <UploadIcon />
              </IconButton>
            </Tip>
            <Tip title="acessar o menu de configuracoes da integracao">
              <IconButton
                aria-label="settings"
                disabled={!controls.settings}
                sx={hiddenForLibrary}
                onClick={() =>
                  settings.open({ namespace: ns, config: config.value }, (edited) => emit('integration::user-config::post', [ns, edited]))
                }
              >
                <SettingsIcon />
              </IconButton>
            </Tip>
          </Box>
        )}
        <Typography noWrap sx={{ flex: 1, textAlign: 'center', userSelect: 'none', minWidth: 0 }}>
          {manifest.name}
        </Typography>
        {controls.update && storeManifest && (
          <Tooltip title="uma nova versao esta disponivel" enterDelay={tooltipDelay}>
            <Box sx={{ display: 'flex', alignItems: 'center' }}>
              <Typography variant="caption">{`v${storeManifest.version}`}</Typography>
              <IconButton aria-label="update" onClick={() => emit('integration::update::post', ns)}>
                <DownloadIcon />
              </IconButton>
            </Box>
          </Tooltip>
        )}
        <DownloadProgress namespace={ns} onChange={setDownloading} />
        <IconButton aria-label="uninstall" color={controls.uninstall ? 'error' : 'default'} disabled={!controls.uninstall} onClick={() => setUninstalling(true)}>
          <DeleteIcon />
        </IconButton>
        <Typography variant="caption">{`v${manifest.version}`}</Typography>
      </Paper>
      {uninstalling && (
        <UninstallDialog name={manifest.name} onClose={() => setUninstalling(false)} onSave={(deleteData) => emit('integration::uninstall::req', [ns, deleteData])} />
      )}
      {settings.dialog}
    </ListItem>
  );
}
