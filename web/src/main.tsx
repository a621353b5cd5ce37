// The entry module: the failure handlers go in first, then the application is loaded, so
// that an error while its modules evaluate is caught and shown.
import { installStartupHandlers } from './boot/startupFailure';
import './styles.css';

installStartupHandlers();
void import('./boot/start').then(({ start }) => start());
