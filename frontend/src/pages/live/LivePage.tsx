// The Live page. Its content comes with its own change; until then the panel stays empty.
import { PagePanel } from '../../components/PagePanel';

export default function LivePage() {
  return <PagePanel data-page="live" />;
}
