import { createRoot } from 'react-dom/client';
import { WindowTheme } from './theme';
import { Shell } from './shell/Shell';

createRoot(document.getElementById('root')!).render(
  <WindowTheme>
    <Shell />
  </WindowTheme>,
);
