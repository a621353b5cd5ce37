import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { BootScreen } from './boot/BootScreen';
import './styles.css';

const root = document.getElementById('root');
try {
  createRoot(root!).render(
    <StrictMode>
      <BootScreen />
    </StrictMode>,
  );
} catch (error) {
  const status = document.getElementById('kiv-boot-status');
  if (status) status.textContent = `Kiv could not start: ${String(error)}`;
}
