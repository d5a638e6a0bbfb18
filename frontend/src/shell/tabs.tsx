// The seven tabs of the main window, in order. Each page is its own module, loaded on first display.
import { lazy, type ComponentType, type LazyExoticComponent, type ReactElement } from 'react';
import CableIcon from '@mui/icons-material/Cable';
import PlayArrowIcon from '@mui/icons-material/PlayArrow';
import NotificationsIcon from '@mui/icons-material/Notifications';
import WidgetsIcon from '@mui/icons-material/Widgets';
import ExtensionIcon from '@mui/icons-material/Extension';
import RecentActorsIcon from '@mui/icons-material/RecentActors';
import SettingsIcon from '@mui/icons-material/Settings';

export interface TabEntry {
  label: string;
  icon: ReactElement;
  Page: LazyExoticComponent<ComponentType>;
}

export const tabs: readonly TabEntry[] = [
  { label: 'Live', icon: <CableIcon />, Page: lazy(() => import('../pages/live/LivePage')) },
  { label: 'Actions', icon: <PlayArrowIcon />, Page: lazy(() => import('../pages/actions/ActionsPage')) },
  { label: 'Events', icon: <NotificationsIcon />, Page: lazy(() => import('../pages/events/EventsPage')) },
  { label: 'Widgets', icon: <WidgetsIcon />, Page: lazy(() => import('../pages/widgets/WidgetsPage')) },
  { label: 'Integrations', icon: <ExtensionIcon />, Page: lazy(() => import('../pages/integrations/IntegrationsPage')) },
  { label: 'Profiles', icon: <RecentActorsIcon />, Page: lazy(() => import('../pages/profiles/ProfilesPage')) },
  { label: 'Settings', icon: <SettingsIcon />, Page: lazy(() => import('../pages/settings/SettingsPage')) },
];
