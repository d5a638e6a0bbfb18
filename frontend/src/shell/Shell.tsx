// The main window: the tab column with the account area, the selected page, the toasts, and what lives
// as long as the window (gift catalogue, action and trigger caches, event menu, Simulate Event).
import { Suspense, lazy, startTransition, useCallback, useEffect, useState } from 'react';
import { Box, Divider, Paper, Tab, Tabs } from '@mui/material';
import { Notifications, useBackEndNotifications } from '../ipc/notifications';
import { AccountArea } from './account';
import { ActionCacheProvider, EventActionCacheProvider } from './actionCaches';
import { EventMenuProvider } from './eventMenu';
import { GiftCatalogueProvider } from './giftCatalogue';
import { SimulateEventDialog, initialSimulateState, useSimulateShortcut, type SimulateState } from './simulateEvent';
import { preloadPages, tabs } from './tabs';
import { flatBar } from '../components/plainStyles';
import { TriggerCacheProvider } from '../pages/events/triggerCache';

// With the pages' code, which it draws from.
const EditorWarmUps = lazy(() => import('../pages/editorWarmUps'));

export function Shell() {
  // The tab marked at once; the page it shows drawn after, in pieces that leave the window free between them
  // (a page of a big profile draws hundreds of elements), while the page before stays until it is ready.
  const [selected, setSelected] = useState(0);
  const [shown, setShown] = useState(0);
  const select = useCallback((tab: number) => {
    setSelected(tab);
    startTransition(() => setShown(tab));
  }, []);
  const [simulateOpen, setSimulateOpen] = useState(false);
  const [simulateState, setSimulateState] = useState<SimulateState>(initialSimulateState);
  useBackEndNotifications();
  useSimulateShortcut(useCallback(() => setSimulateOpen(true), []));
  const { Page } = tabs[shown];
  // After the first page's start, not in its way; the editors' warm-ups after that, when the window is quiet.
  const [preloaded, setPreloaded] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => {
      preloadPages();
      setPreloaded(true);
    }, 1000);
    return () => clearTimeout(timer);
  }, []);

  return (
    <GiftCatalogueProvider>
      <EventMenuProvider>
        <ActionCacheProvider>
          <TriggerCacheProvider>
            <EventActionCacheProvider>
              <Box id="main_container" sx={{ display: 'flex', flexDirection: 'row', width: '100%', height: '100%', overflow: 'hidden' }}>
                <Paper elevation={2} square sx={{ ...flatBar('Right'), height: '100%', display: 'flex' }}>
                  <Box sx={{ display: 'flex', flexDirection: 'column', justifyContent: 'space-between', height: '100%' }}>
                    <Tabs
                      orientation="vertical"
                      variant="scrollable"
                      value={selected}
                      onChange={(_, tab: number) => select(tab)}
                      aria-label="pages"
                      sx={{ minWidth: 200 }}
                    >
                      {tabs.map((tab, n) => (
                        <Tab
                          key={tab.label}
                          label={tab.label}
                          icon={tab.icon}
                          iconPosition="start"
                          id={`vertical-tab-${n}`}
                          aria-controls={`vertical-tabpanel-${n}`}
                          sx={{ justifyContent: 'flex-start', minHeight: 48 }}
                        />
                      ))}
                    </Tabs>
                    <AccountArea />
                  </Box>
                </Paper>
                <Divider orientation="vertical" flexItem />
                <Box
                  role="tabpanel"
                  id={`vertical-tabpanel-${shown}`}
                  aria-labelledby={`vertical-tab-${shown}`}
                  sx={{ flex: '1 1', overflow: 'hidden', display: 'flex' }}
                >
                  <Suspense fallback={null}>
                    <Page key={shown} />
                  </Suspense>
                </Box>
              </Box>
              {preloaded && (
                <Suspense fallback={null}>
                  <EditorWarmUps />
                </Suspense>
              )}
              <SimulateEventDialog
                open={simulateOpen}
                onClose={() => setSimulateOpen(false)}
                state={simulateState}
                setState={setSimulateState}
              />
            </EventActionCacheProvider>
          </TriggerCacheProvider>
        </ActionCacheProvider>
      </EventMenuProvider>
      <Notifications />
    </GiftCatalogueProvider>
  );
}
