import { createRoot } from 'react-dom/client';
import { WindowTheme } from './theme';
import { SecondaryWindow } from './shell/SecondaryWindow';

createRoot(document.getElementById('root')!).render(
  <WindowTheme>
    <SecondaryWindow />
  </WindowTheme>,
);
