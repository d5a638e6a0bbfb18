// A question with "Ok" (runs the confirmation) and, when there is one, "Cancel". Only the buttons close it.
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';

export interface ConfirmDialogProps {
  open: boolean;
  onClose: () => void;
  title?: string;
  content?: string;
  onConfirm?: () => void;
}

export function ConfirmDialog({ open, onClose, title = 'Default Title', content = 'Default Content', onConfirm }: ConfirmDialogProps) {
  return (
    <Dialog
      open={open}
      onClose={(_, reason) => reason !== 'backdropClick' && onClose()}
      aria-labelledby="confirm-dialog-title"
    >
      <DialogTitle id="confirm-dialog-title">{title}</DialogTitle>
      <DialogContent>
        <Typography variant="h6" component="p" sx={{ overflowWrap: 'anywhere' }}>
          {content}
        </Typography>
      </DialogContent>
      <DialogActions>
        {onConfirm && <Button onClick={onClose}>Cancel</Button>}
        <Button
          variant="contained"
          onClick={() => {
            onClose();
            onConfirm?.();
          }}
        >
          Ok
        </Button>
      </DialogActions>
    </Dialog>
  );
}
