// "Edit Widget": an integration's own settings page over a copy of its user configuration. Save hands the
// edited copy to the owner; any other way out keeps nothing. Without a "Main.jsx" nothing opens.
import { useState, type ReactNode } from 'react';
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack } from '@mui/material';
import { BaseDirectory, exists } from './framework/fs';
import { IntegrationPageHost } from './pageHost';

export interface SettingsInput {
  namespace: string;
  config: unknown;
}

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

export function useIntegrationSettingsDialog(): { open: (input: SettingsInput, onSave: (config: unknown) => void) => void; dialog: ReactNode } {
  const [shown, setShown] = useState<{ input: SettingsInput; onSave: (config: unknown) => void } | null>(null);
  const open = (input: SettingsInput, onSave: (config: unknown) => void) => {
    exists(`./integrations/installed/${input.namespace}/front/Main.jsx`, { baseDir: BaseDirectory.AppData }).then(
      (found) => found && setShown({ input, onSave }),
      (error) => console.error(`settings page of ${input.namespace}:`, error),
    );
  };
  const dialog = shown ? <IntegrationSettingsDialog input={shown.input} onSave={shown.onSave} onClose={() => setShown(null)} /> : null;
  return { open, dialog };
}
