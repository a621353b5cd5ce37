// Nothing of the workspace shows until the sign-in store holds a signed-in session with an
// access token; until then the sign-in dialog covers the window.
import type { ReactNode } from 'react';
import { useAuth } from '../stores/auth';
import { SignInDialog } from './SignInDialog';
import './signIn.css';

export function SignInGate({ children }: { children: ReactNode }) {
  const open = useAuth((state) => state.status === 'signedIn' && !!state.session?.accessToken);
  return open ? <>{children}</> : <SignInDialog />;
}
