import { createRoot } from 'react-dom/client';
import { ChannelGuard } from './ipc/ChannelGuard';
import { WindowTheme } from './theme';
import { SecondaryWindow } from './shell/SecondaryWindow';

createRoot(document.getElementById('root')!).render(
  <WindowTheme>
    <ChannelGuard>
      <SecondaryWindow />
    </ChannelGuard>
  </WindowTheme>,
);
