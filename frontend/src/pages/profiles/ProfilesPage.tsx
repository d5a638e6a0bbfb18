// The Profiles page. Its content comes with its own change; until then the panel stays empty.
import { PagePanel } from '../../components/PagePanel';

export default function ProfilesPage() {
  return <PagePanel data-page="profiles" />;
}
