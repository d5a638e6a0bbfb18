// Profiles that installed integrations offer, grouped by integration; collapsed at first.
import { Box, Collapse, IconButton, Paper, Tooltip, Typography } from '@mui/material';
import { Icon } from '../../components/icons';
import { emit } from '../../ipc/channel';
import type { ProfileOffer } from './profileList';

export interface ImportPanelProps {
  offer: ProfileOffer;
  expanded: boolean;
  onToggle: () => void;
}

export function ImportPanel({ offer, expanded, onToggle }: ImportPanelProps) {
  return (
    <Box sx={{ flex: '0 0 auto', display: 'flex', flexDirection: 'column', minHeight: 0 }} data-testid="import-panel">
      <Paper variant="outlined" sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1 }}>
        <IconButton aria-label={expanded ? 'collapse import panel' : 'expand import panel'} aria-expanded={expanded} onClick={onToggle}>
          {expanded ? <Icon shape="ExpandLess" /> : <Icon shape="ExpandMore" />}
        </IconButton>
        <Typography>Importar Perfil</Typography>
      </Paper>
      <Collapse in={expanded} timeout={200} easing="ease-out" unmountOnExit>
        <Box sx={{ height: '50vh', overflowY: 'auto', p: 1 }}>
          {offer.map(([title, entries]) => (
            <Box key={title} sx={{ mb: 1 }} data-testid="offered-group">
              <Typography variant="subtitle1">{title}</Typography>
              {entries.map(([label, path]) => (
                <Paper key={path} elevation={2} sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', px: 1, my: 0.5 }}>
                  <Typography variant="body2">{label}</Typography>
                  <Tooltip title={label}>
                    <IconButton size="small" aria-label={`import ${label}`} onClick={() => emit('profiles::import::post', path)}>
                      <Icon shape="ContentCopy" fontSize="small" />
                    </IconButton>
                  </Tooltip>
                </Paper>
              ))}
            </Box>
          ))}
        </Box>
      </Collapse>
    </Box>
  );
}
