// The package store's answer to the last search: every package not installed yet, each installable.
import { useEffect, useState } from 'react';
import { Box, IconButton, List, ListItem, Paper, Typography } from '@mui/material';
import DownloadIcon from '@mui/icons-material/Download';
import { emit } from '../../ipc/channel';
import { useEventValue } from '../../ipc/bindings';
import { DownloadProgress } from './DownloadProgress';
import { pageRun } from './pageRun';
import type { Manifest } from './integrationRecords';

export function StorePackageRow({ manifest }: { manifest: Manifest }) {
  const [downloading, setDownloading] = useState(false);
  return (
    <ListItem data-store-package={manifest.namespace} disablePadding>
      <Paper sx={{ width: '100%', display: 'flex', alignItems: 'center', gap: 1, p: 1 }}>
        <IconButton aria-label="install" disabled={downloading} onClick={() => emit('integrations::download::post', manifest.namespace)}>
          <DownloadIcon />
        </IconButton>
        <Typography noWrap sx={{ flex: 1 }}>
          {manifest.name}
        </Typography>
        <DownloadProgress namespace={manifest.namespace} onChange={setDownloading} />
        <Typography variant="caption">{`v${manifest.version}`}</Typography>
      </Paper>
    </ListItem>
  );
}

export function StorePanel({ installed }: { installed: readonly string[] }) {
  const answer = useEventValue('integrations::api::searched-manifest-list::post', null, () =>
    emit('integrations::api::searched-manifest-list::req'),
  );
  useEffect(() => {
    if (pageRun.updateCheckRequested) return;
    pageRun.updateCheckRequested = true;
    emit('integrations::api::fetch-updates::req');
  }, []);
  const packages = Array.isArray(answer?.data) ? answer.data : [];
  return (
    <Box sx={{ flex: 1, overflowY: 'auto', minHeight: 0 }}>
      <List>
        {packages
          .filter((m) => m && typeof m.namespace === 'string' && !installed.includes(m.namespace))
          .map((m) => (
            <StorePackageRow key={m.namespace} manifest={m} />
          ))}
      </List>
    </Box>
  );
}
