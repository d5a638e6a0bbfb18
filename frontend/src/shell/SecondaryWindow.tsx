// The secondary window: the Actions page alone, without tabs, account, toasts or the shell's caches.
import { Box } from '@mui/material';
import ActionsPage from '../pages/actions/ActionsPage';

export function SecondaryWindow() {
  return (
    <Box id="main_container" sx={{ display: 'flex', flexDirection: 'row', width: '100%', height: '100%', overflow: 'hidden' }}>
      <ActionsPage />
    </Box>
  );
}
