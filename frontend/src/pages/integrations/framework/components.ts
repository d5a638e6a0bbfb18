// The program's own controls offered to integration settings pages.
export { DiscreetTextField } from '../../../components/DiscreetTextField';
