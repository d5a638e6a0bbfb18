// Asks before an integration is uninstalled, and whether its data goes with it.
import { useState } from 'react';
import { Button, Checkbox, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, Stack, Typography } from '@mui/material';

export function UninstallDialog({ name, onSave, onClose }: { name: string; onSave: (deleteData: boolean) => void; onClose: () => void }) {
  const [deleteData, setDeleteData] = useState(false);
  return (
    <Dialog open onClose={onClose}>
      <DialogTitle>Uninstall Integration</DialogTitle>
      <DialogContent>
        <Stack spacing="10px" sx={{ py: '10px' }}>
          <Typography>{`Are you sure you want to uninstall ${name}?`}</Typography>
          <FormControlLabel
            label="Delete ingration data"
            control={<Checkbox checked={deleteData} onChange={(e) => setDeleteData(e.target.checked)} />}
          />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button
          color="error"
          onClick={() => {
            onClose();
            onSave(deleteData);
          }}
        >
          Uninstall
        </Button>
        <Button onClick={onClose}>Cancel</Button>
      </DialogActions>
    </Dialog>
  );
}
