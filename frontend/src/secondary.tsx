// The secondary window: the Actions page alone, without tabs, account, toasts or shell caches.
import { createRoot } from 'react-dom/client';
import { Box } from '@mui/material';
import { WindowTheme } from './theme';
import ActionsPage from './pages/actions/ActionsPage';

createRoot(document.getElementById('root')!).render(
  <WindowTheme>
    <Box id="main_container" sx={{ display: 'flex', flexDirection: 'row', width: '100%', height: '100%', overflow: 'hidden' }}>
      <ActionsPage />
    </Box>
  </WindowTheme>,
);
