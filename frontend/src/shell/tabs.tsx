// The seven tabs of the main window, in order. Each page is its own module, loaded on first display or,
// sooner, once the window has started (`preloadPages`), so a tab's first click does not wait for its code.
import { lazy, useState, type ComponentType, type ReactElement } from 'react';
import { Icon } from '../components/icons';

export interface TabEntry {
  label: string;
  icon: ReactElement;
  Page: ComponentType;
  load: () => Promise<{ default: ComponentType }>;
}

// A page whose module has arrived is drawn as it is, in the click's own pass: a lazy component suspends at
// its first drawing even when its module is loaded already, and the library shows a suspended tab only
// after its reveal delay (a few hundred ms). Until then, the lazy one; each showing keeps the one it began with.
function tab(label: string, icon: ReactElement, load: TabEntry['load']): TabEntry {
  let loaded: ComponentType | null = null;
  const loadOnce = () =>
    load().then((module) => {
      loaded = module.default;
      return module;
    });
  const Lazy = lazy(loadOnce);
  function Page() {
    const [Shown] = useState<ComponentType>(() => loaded ?? Lazy);
    return <Shown />;
  }
  return { label, icon, Page, load: loadOnce };
}

export const tabs: readonly TabEntry[] = [
  tab('Live', <Icon shape="Cable" />, () => import('../pages/live/LivePage')),
  tab('Actions', <Icon shape="PlayArrow" />, () => import('../pages/actions/ActionsPage')),
  tab('Events', <Icon shape="Notifications" />, () => import('../pages/events/EventsPage')),
  tab('Widgets', <Icon shape="Widgets" />, () => import('../pages/widgets/WidgetsPage')),
  tab('Integrations', <Icon shape="Extension" />, () => import('../pages/integrations/IntegrationsPage')),
  tab('Profiles', <Icon shape="RecentActors" />, () => import('../pages/profiles/ProfilesPage')),
  tab('Settings', <Icon shape="Settings" />, () => import('../pages/settings/SettingsPage')),
];

// Loads every page's module without showing it; the browser keeps each module, so the tab's own load finds it.
export function preloadPages(): void {
  for (const { load } of tabs) load().catch(() => undefined);
}
