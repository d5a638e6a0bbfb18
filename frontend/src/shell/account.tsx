// The account area under the tabs and the sign-in dialog. A user without stored credentials gets the
// dialog by itself and cannot dismiss it.
import { useState } from 'react';
import {
  Avatar,
  Backdrop,
  Box,
  Button,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  Paper,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { emit } from '../ipc/channel';
import { useSyncedValue, useUpdateEffect } from '../ipc/bindings';
import type { UserInfo } from '../lib/records';

const asUserInfo = (payload: unknown): UserInfo =>
  payload !== null && typeof payload === 'object' && !Array.isArray(payload) ? (payload as UserInfo) : {};

export function loginStatusLine(status: string | undefined): { line: string; tooltip: string | null } {
  switch (status) {
    case undefined:
      return { line: 'Aguardado Status...', tooltip: 'a aguardando estatus da aplicação' };
    case 'missing':
      return { line: 'Sem Login Salvo', tooltip: 'logge-se para salvar o login' };
    case 'blocked':
      return { line: 'Conta Bloqueada', tooltip: 'Sua conta foi bloqueada, entre em contato com o suporte' };
    case 'logged':
      return { line: '', tooltip: null };
    default:
      return { line: 'Status não identificado', tooltip: 'error?' };
  }
}

export function SignInDialog({ userInfo, onClose }: { userInfo: UserInfo; onClose: () => void }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [submitted, setSubmitted] = useState(false);
  const status = userInfo.login_status;

  useUpdateEffect(() => {
    setBusy(false);
    if (submitted && (status === 'logged' || status === 'blocked')) onClose();
    // Only a new answer about the account ends the wait; the submit itself must not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userInfo]);

  const login = () => {
    setBusy(true);
    setSubmitted(true);
    emit('authservice::login::post', [email, password]);
  };

  return (
    // Neither a click outside nor Escape closes it: the user chooses Login or Cancel.
    <Dialog open onClose={() => undefined}>
      <DialogTitle>Login</DialogTitle>
      <DialogContent sx={{ position: 'relative' }}>
        <Stack spacing={2} sx={{ p: 1, minWidth: 300 }}>
          <TextField label="Email" type="email" value={email} onChange={(e) => setEmail(e.target.value)} />
          <TextField label="Password" type="password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </Stack>
        <Backdrop open={busy} sx={{ position: 'absolute', zIndex: 1 }}>
          <CircularProgress aria-label="signing in" />
        </Backdrop>
      </DialogContent>
      <DialogActions>
        {status !== undefined && status !== 'missing' && <Button onClick={onClose}>Cancel</Button>}
        <Button variant="contained" onClick={login}>
          Login
        </Button>
      </DialogActions>
    </Dialog>
  );
}

export function AccountArea() {
  const [userInfo] = useSyncedValue<UserInfo>('authservice::userinfo', {}, asUserInfo);
  const [dialogOpen, setDialogOpen] = useState(false);
  const { line, tooltip } = loginStatusLine(userInfo.login_status);

  useUpdateEffect(() => {
    if (userInfo.login_status === 'missing') setDialogOpen(true);
  }, [userInfo]);

  const statusText = (
    <Typography variant="caption" color="text.secondary" sx={{ userSelect: 'none' }} data-testid="login-status">
      {line}
    </Typography>
  );
  return (
    <Paper elevation={3} sx={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: 1, p: 1 }}>
      <IconButton onClick={() => setDialogOpen(true)} aria-label="account">
        <Avatar src={userInfo.picture || undefined} alt={userInfo.name} />
      </IconButton>
      <Box sx={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
        <Typography variant="h6" noWrap sx={{ maxWidth: 150 }}>
          {userInfo.name}
        </Typography>
        {tooltip === null ? statusText : <Tooltip title={tooltip}>{statusText}</Tooltip>}
      </Box>
      {dialogOpen && <SignInDialog userInfo={userInfo} onClose={() => setDialogOpen(false)} />}
    </Paper>
  );
}
