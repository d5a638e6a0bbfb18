// The Live page: the log of events that started actions, and the connections to the live room and to
// the donation widget.
import { useEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { Box } from '@mui/material';
import { PagePanel } from '../../components/PagePanel';
import { Icon } from '../../components/icons';
import { emit } from '../../ipc/channel';
import { orDefault, useSyncedValue } from '../../ipc/bindings';
import { useEchoedSyncedConfigValue } from '../../ipc/echoedValue';
import { useActionCache } from '../../shell/actionCaches';
import { ConnectionGroup, isConnectedOrConnecting } from './connection';
import { createTriggeredEventLog, feedFromBackEnd, useTriggeredEvents, type TriggeredEventLog } from './eventLog';
import { FirstConnectionWarning } from './FirstConnectionWarning';
import { actionsText, LOG_ROW_HEIGHT, LogRow } from './logRow';

// The main window's log, listening from the moment this code is loaded (Live is the first tab).
const windowLog = createTriggeredEventLog();
feedFromBackEnd(windowLog);

export default function LivePage() {
  return <LiveView log={windowLog} />;
}

const text = (payload: unknown) => (typeof payload === 'string' ? payload : '');
const state = orDefault('Disconnected');
const shown = orDefault(true);

// Space between log rows (px), and the rows drawn beyond each end of the view.
const ROW_GAP = 8;
const ROW_PITCH = LOG_ROW_HEIGHT + ROW_GAP;
const OVERSCAN_ROWS = 1;
// A view that reports no height (not laid out, as in a page test) is taken as this high (px).
const UNMEASURED_VIEW_HEIGHT = 1000;

// Laid out and painted apart from the rest of the page.
const logBox: CSSProperties = { flex: '1 1', overflowY: 'auto', minHeight: 0, contain: 'strict' };
// Rows are drawn by their place in the view, not by entry: a new event hands each row the entry above it,
// so a draw changes a few texts in the rows already there rather than making rows and throwing others
// away. Draws are few (see frameBatch).

// Where the log's view stands: its scroll offset and height, followed without forcing a layout.
function useLogView(box: RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState({ top: 0, height: UNMEASURED_VIEW_HEIGHT });
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const onScroll = () => setView((shown) => (shown.top === element.scrollTop ? shown : { ...shown, top: element.scrollTop }));
    element.addEventListener('scroll', onScroll, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(([entry]) => {
      const height = entry.contentRect.height;
      if (height > 0) setView((shown) => (shown.height === height ? shown : { ...shown, height }));
    });
    resized?.observe(element);
    return () => {
      element.removeEventListener('scroll', onScroll);
      resized?.disconnect();
    };
  }, [box]);
  return view;
}

// Its own component: events arrive many a second, and each should redraw the log alone, not the
// connection fields beside it. Only the rows in view are drawn, whatever the log's length.
function EventLogList({ log }: { log: TriggeredEventLog }) {
  const entries = useTriggeredEvents(log);
  const { actionsIndex } = useActionCache();
  const box = useRef<HTMLDivElement>(null);
  const { top, height } = useLogView(box);
  const first = Math.max(0, Math.floor(top / ROW_PITCH) - OVERSCAN_ROWS);
  const end = Math.min(entries.length, Math.ceil((top + height) / ROW_PITCH) + OVERSCAN_ROWS);
  const rows: CSSProperties = { position: 'relative', height: Math.max(0, entries.length * ROW_PITCH - ROW_GAP) };
  return (
    <div ref={box} data-testid="triggered-event-log" style={logBox}>
      <div style={rows}>
        {entries.slice(first, end).map((entry, n) => (
          <LogRow key={first + n} top={(first + n) * ROW_PITCH} entry={entry} names={actionsText(entry.actions, actionsIndex)} />
        ))}
      </div>
    </div>
  );
}

export function LiveView({ log }: { log: TriggeredEventLog }) {
  // Typed fields: a late echo of an earlier keystroke must not undo the later ones.
  const [uniqueId, setUniqueId] = useEchoedSyncedConfigValue('connect_live_uniqueid', text);
  const [widgetUrl, setWidgetUrl] = useEchoedSyncedConfigValue('livepix_widget_url', text);
  const [liveState] = useSyncedValue('tiktok::connected', 'Disconnected', state);
  const [donationState] = useSyncedValue('livepix::connected', 'Disconnected', state);
  const [warn, setWarn, warnSynced] = useSyncedValue('config::value::(first_connect_live_warning)', true, shown);
  const [warningOpen, setWarningOpen] = useState(false);

  const onLiveButton = () => {
    if (isConnectedOrConnecting(liveState)) emit('tiktok::disconnect');
    else if (warn === true && warnSynced) setWarningOpen(true);
    else emit('tiktok::connect', uniqueId);
  };
  const onDonationButton = () => {
    if (isConnectedOrConnecting(donationState)) emit('livepix::disconnect::post');
    else emit('livepix::connect::post', widgetUrl);
  };

  return (
    <PagePanel data-page="live" sx={{ flexDirection: 'column', p: 1, gap: 1 }}>
      <EventLogList log={log} />
      <Box sx={{ flex: '0 0 auto', display: 'flex', flexDirection: 'row', justifyContent: 'center', gap: 3, flexWrap: 'wrap' }}>
        <ConnectionGroup
          name="TikTok"
          logo={<Icon shape="TikTok" style={{ width: 32, height: 32 }} />}
          state={liveState}
          onButton={onLiveButton}
          value={uniqueId}
          onValue={setUniqueId}
          placeholder="@ do streamer"
        />
        <ConnectionGroup
          name="LivePix"
          logo={<Icon shape="LivePix" style={{ width: 32, height: 32 }} />}
          state={donationState}
          onButton={onDonationButton}
          value={widgetUrl}
          onValue={setWidgetUrl}
          placeholder="@ url do widget"
          masked
        />
      </Box>
      <FirstConnectionWarning
        open={warningOpen}
        onClose={() => setWarningOpen(false)}
        onUnderstood={(dontShowAgain) => {
          setWarningOpen(false);
          setWarn(!dontShowAgain);
          emit('tiktok::connect', uniqueId);
        }}
      />
    </PagePanel>
  );
}
