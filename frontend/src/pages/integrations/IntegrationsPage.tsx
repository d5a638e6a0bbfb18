// The Integrations page: the installed packages with their state and controls, a bar to import, reload,
// show libraries and filter; below, the package store, opened on demand.
import { useEffect, useState } from 'react';
import { Box, IconButton, List, Paper, TextField, Tooltip, Typography } from '@mui/material';
import InsertDriveFileIcon from '@mui/icons-material/InsertDriveFile';
import RefreshIcon from '@mui/icons-material/Refresh';
import VisibilityIcon from '@mui/icons-material/Visibility';
import VisibilityOffIcon from '@mui/icons-material/VisibilityOff';
import ExpandLessIcon from '@mui/icons-material/ExpandLess';
import ExpandMoreIcon from '@mui/icons-material/ExpandMore';
import SyncIcon from '@mui/icons-material/Sync';
import { PagePanel } from '../../components/PagePanel';
import { emit, subscribe } from '../../ipc/channel';
import { orDefault, useSyncedValue } from '../../ipc/bindings';
import { InstalledIntegrationRow } from './InstalledIntegrationRow';
import { StorePanel } from './StorePanel';
import { searchStore } from './pageRun';
import { visibleManifests, type Manifest } from './integrationRecords';

const tooltipDelay = 1000;
const asNamespaces = (payload: unknown): string[] => {
  const list = orDefault<unknown[]>([])(payload);
  if (!Array.isArray(list)) throw new Error('not a list of namespaces');
  return list.filter((ns): ns is string => typeof ns === 'string');
};

export default function IntegrationsPage() {
  const [installed] = useSyncedValue<string[]>('integrations::installed-integrations', [], asNamespaces);
  const [manifests, setManifests] = useState<ReadonlyMap<string, Manifest>>(new Map());
  const [search, setSearch] = useState('');
  const [showLibraries, setShowLibraries] = useState(false);
  const [storeOpen, setStoreOpen] = useState(false);

  useEffect(() => {
    setManifests(new Map());
    const stops = installed.map((ns) =>
      subscribe(
        [
          [
            `integration::${ns}::manifest`,
            (e) =>
              setManifests((current) => {
                const next = new Map(current);
                next.set(ns, e.payload);
                return next;
              }),
          ],
        ],
        () => emit('integration::manifest::req', ns),
      ),
    );
    return () => stops.forEach((stop) => stop());
  }, [installed]);

  useEffect(() => searchStore(search), [search]);

  const rows = visibleManifests(manifests, installed, search, showLibraries);
  const arrived = installed.filter((ns) => manifests.has(ns));

  return (
    <PagePanel data-page="integrations" sx={{ flexDirection: 'column' }}>
      <Paper sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1 }}>
        <Tooltip title="importa uma integracao que esteja baixada localmanete na maquina" enterDelay={tooltipDelay}>
          <IconButton aria-label="import" onClick={() => emit('integrations::import-integration::req')}>
            <InsertDriveFileIcon />
          </IconButton>
        </Tooltip>
        <Tooltip title="isso fara o recarregamente da lista de integrations instaladas" enterDelay={tooltipDelay}>
          <IconButton aria-label="reload" onClick={() => emit('integrations::reload::req')}>
            <RefreshIcon />
          </IconButton>
        </Tooltip>
        <Tooltip title="mostrar dependencias" enterDelay={tooltipDelay}>
          <IconButton aria-label="libraries" aria-pressed={showLibraries} onClick={() => setShowLibraries((shown) => !shown)}>
            {showLibraries ? <VisibilityIcon fontSize="small" /> : <VisibilityOffIcon fontSize="small" />}
          </IconButton>
        </Tooltip>
        <Box sx={{ flex: 1 }} />
        <TextField variant="standard" placeholder="Pesquisar" value={search} onChange={(e) => setSearch(e.target.value)} />
      </Paper>
      <List sx={{ flex: 1, overflowY: 'auto', minHeight: 0 }}>
        {rows.map((manifest) => (
          <InstalledIntegrationRow key={manifest.namespace} manifest={manifest} />
        ))}
      </List>
      <Box
        data-store-open={storeOpen}
        sx={{ display: 'flex', flexDirection: 'column', minHeight: storeOpen ? '50%' : '0%', transition: 'min-height 0.2s ease-out' }}
      >
        <Paper variant="outlined" sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1 }}>
          <IconButton aria-label="store" onClick={() => setStoreOpen((open) => !open)}>
            {storeOpen ? <ExpandLessIcon /> : <ExpandMoreIcon />}
          </IconButton>
          <Typography sx={{ flex: 1 }}>Instalar Integração</Typography>
          <Tooltip title="checar por atualizacaoes das integracaoes" enterDelay={tooltipDelay}>
            <IconButton aria-label="check for updates" onClick={() => emit('integrations::api::fetch-updates::req')}>
              <SyncIcon />
            </IconButton>
          </Tooltip>
        </Paper>
        {/* A basis in pixels: 0% in a column without a set height counts as the content's height, which drew
            the list of a closed panel. */}
        <Box sx={{ flex: '1 1 0px', minHeight: 0, overflow: 'hidden', display: 'flex' }}>
          <StorePanel installed={arrived} />
        </Box>
      </Box>
    </PagePanel>
  );
}
