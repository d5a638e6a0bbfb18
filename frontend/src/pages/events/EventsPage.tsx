// The Events page. Its content comes with its own change; until then the panel stays empty.
import { PagePanel } from '../../components/PagePanel';

export default function EventsPage() {
  return <PagePanel data-page="events" />;
}
