import { createRoot } from 'react-dom/client';
import { ChannelGuard } from './ipc/ChannelGuard';
import { WindowTheme } from './theme';
import { Shell } from './shell/Shell';

createRoot(document.getElementById('root')!).render(
  <WindowTheme>
    <ChannelGuard>
      <Shell />
    </ChannelGuard>
  </WindowTheme>,
);
