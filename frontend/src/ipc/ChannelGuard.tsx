// What a window shows once its page no longer hears the back end: a notice that says why and how to get
// back, in place of the window's pages, whose lists would otherwise stay as they were last heard (or empty,
// as every later request goes unanswered) as if they were still the program's.
import { useEffect, useState, type ReactNode } from 'react';
import { Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle } from '@mui/material';
import { onChannelLost, type ChannelLoss } from './channel';

export const channelLostTitle = 'Esta página perdeu a conexão com o programa';
export const reloadPageText = 'Recarregar esta página';

export const channelLossTexts: Record<ChannelLoss, string> = {
  replaced:
    'A janela foi aberta em outra aba, que agora é a que fala com o programa. Use aquela aba, ou recarregue esta ' +
    'página para trazer a janela de volta para cá.',
  closed: 'O programa fechou esta janela. Esta aba já pode ser fechada.',
  stopped:
    'O programa foi encerrado ou a conexão com ele caiu. Recarregue esta página; se o programa foi iniciado de ' +
    'novo, abra o endereço que ele mostrou ao iniciar.',
};

export function useChannelLoss(): ChannelLoss | null {
  const [loss, setLoss] = useState<ChannelLoss | null>(null);
  useEffect(() => onChannelLost((lost) => setLoss((seen) => seen ?? lost)), []);
  return loss;
}

export function ChannelLostNotice({ loss }: { loss: ChannelLoss }) {
  return (
    <Dialog open aria-labelledby="channel-lost-title" data-testid="channel-lost" data-loss={loss}>
      <DialogTitle id="channel-lost-title">{channelLostTitle}</DialogTitle>
      <DialogContent>
        <DialogContentText>{channelLossTexts[loss]}</DialogContentText>
      </DialogContent>
      {loss !== 'closed' && (
        <DialogActions>
          <Button variant="contained" onClick={() => window.location.reload()}>
            {reloadPageText}
          </Button>
        </DialogActions>
      )}
    </Dialog>
  );
}

// The window's pages while the channel lasts; the notice alone once it is gone.
export function ChannelGuard({ children }: { children: ReactNode }) {
  const loss = useChannelLoss();
  return loss ? <ChannelLostNotice loss={loss} /> : <>{children}</>;
}
