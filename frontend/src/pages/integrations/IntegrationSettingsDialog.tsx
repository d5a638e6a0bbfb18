// "Edit Widget": an integration's own settings page over a copy of its user configuration. Save hands the
// edited copy to the owner; any other way out keeps nothing. Without a "Main.jsx" a dialog says so.
import { useState, type ReactNode } from 'react';
import { Alert, Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack, Typography } from '@mui/material';
import { BaseDirectory, exists } from './framework/fs';
import { IntegrationPageHost } from './pageHost';

export interface SettingsInput {
  namespace: string;
  config: unknown;
}

export const settingsPageMissingText = 'Esta integração não tem página de configurações (front/Main.jsx não foi encontrado).';
export const settingsPageCheckFailedText = 'Não foi possível verificar a página de configurações desta integração:';

function IntegrationSettingsDialog({ input, onSave, onClose }: { input: SettingsInput; onSave: (config: unknown) => void; onClose: () => void }) {
  const [edited, setEdited] = useState<unknown>(input.config);
  return (
    <Dialog open onClose={onClose} fullWidth maxWidth="md">
      <DialogTitle>Edit Widget</DialogTitle>
      <DialogContent>
        <Stack spacing="10px" sx={{ py: '10px' }} data-integration-settings={input.namespace}>
          <IntegrationPageHost basePath="./Main.jsx" namespace={input.namespace} value={edited} onChange={setEdited} />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button
          onClick={() => {
            onSave(edited);
            onClose();
          }}
        >
          Save
        </Button>
        <Button onClick={onClose}>Cancel</Button>
      </DialogActions>
    </Dialog>
  );
}

// A package without a settings page (or one whose page could not be looked for) says so instead of
// leaving the Settings button without effect; there is nothing to save.
function NoSettingsPageDialog({ reason, onClose }: { reason: string | null; onClose: () => void }) {
  return (
    <Dialog open onClose={onClose} fullWidth maxWidth="sm">
      <DialogTitle>Edit Widget</DialogTitle>
      <DialogContent>
        <Alert severity={reason === null ? 'info' : 'error'} data-settings-page-missing>
          <Typography variant="body2">{reason === null ? settingsPageMissingText : settingsPageCheckFailedText}</Typography>
          {reason !== null && <Typography variant="body2">{reason}</Typography>}
        </Alert>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

type Shown =
  | { kind: 'page'; input: SettingsInput; onSave: (config: unknown) => void }
  | { kind: 'missing'; reason: string | null };

export function useIntegrationSettingsDialog(): { open: (input: SettingsInput, onSave: (config: unknown) => void) => void; dialog: ReactNode } {
  const [shown, setShown] = useState<Shown | null>(null);
  const open = (input: SettingsInput, onSave: (config: unknown) => void) => {
    exists(`./integrations/installed/${input.namespace}/front/Main.jsx`, { baseDir: BaseDirectory.AppData }).then(
      (found) => setShown(found ? { kind: 'page', input, onSave } : { kind: 'missing', reason: null }),
      (error) => {
        console.error(`settings page of ${input.namespace}:`, error);
        setShown({ kind: 'missing', reason: error instanceof Error ? error.message : String(error) });
      },
    );
  };
  const close = () => setShown(null);
  let dialog: ReactNode = null;
  if (shown?.kind === 'page') dialog = <IntegrationSettingsDialog input={shown.input} onSave={shown.onSave} onClose={close} />;
  if (shown?.kind === 'missing') dialog = <NoSettingsPageDialog reason={shown.reason} onClose={close} />;
  return { open, dialog };
}
