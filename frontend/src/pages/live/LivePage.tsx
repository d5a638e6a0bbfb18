// The Live page: the log of events that started actions, and the connections to the live room and to
// the donation widget.
import { useState } from 'react';
import { Box, Stack } from '@mui/material';
import { PagePanel } from '../../components/PagePanel';
import { LivePixLogo, TikTokLogo } from '../../components/liveLogos';
import { emit } from '../../ipc/channel';
import { orDefault, useSyncedValue } from '../../ipc/bindings';
import { useEchoedSyncedConfigValue } from '../../ipc/echoedValue';
import { useActionCache } from '../../shell/actionCaches';
import { ConnectionGroup, isConnectedOrConnecting } from './connection';
import { createTriggeredEventLog, feedFromBackEnd, useTriggeredEvents, type TriggeredEventLog } from './eventLog';
import { FirstConnectionWarning } from './FirstConnectionWarning';
import { actionsText, LogRow } from './logRow';

// The main window's log, listening from the moment this code is loaded (Live is the first tab).
const windowLog = createTriggeredEventLog();
feedFromBackEnd(windowLog);

export default function LivePage() {
  return <LiveView log={windowLog} />;
}

const text = (payload: unknown) => (typeof payload === 'string' ? payload : '');
const state = orDefault('Disconnected');
const shown = orDefault(true);

// Its own component: events arrive many a second, and each should redraw the log alone, not the
// connection fields beside it.
function EventLogList({ log }: { log: TriggeredEventLog }) {
  const entries = useTriggeredEvents(log);
  const { actionsIndex } = useActionCache();
  return (
    <Stack spacing={1} data-testid="triggered-event-log" sx={{ flex: '1 1', overflowY: 'auto', minHeight: 0 }}>
      {entries.map((entry) => (
        <LogRow key={entry.id} entry={entry} names={actionsText(entry.actions, actionsIndex)} />
      ))}
    </Stack>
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
          logo={<TikTokLogo sx={{ width: 32, height: 32 }} />}
          state={liveState}
          onButton={onLiveButton}
          value={uniqueId}
          onValue={setUniqueId}
          placeholder="@ do streamer"
        />
        <ConnectionGroup
          name="LivePix"
          logo={<LivePixLogo sx={{ width: 32, height: 32 }} />}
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
