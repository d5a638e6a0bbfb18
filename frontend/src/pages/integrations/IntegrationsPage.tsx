// The Integrations page. Its content comes with its own change; until then the panel stays empty.
import { PagePanel } from '../../components/PagePanel';

export default function IntegrationsPage() {
  return <PagePanel data-page="integrations" />;
}
