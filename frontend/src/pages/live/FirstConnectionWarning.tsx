// Shown before the first connection to the live room: what the live window needs of the user.
import { useState } from 'react';
import { Box, Button, Checkbox, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, Typography } from '@mui/material';
import { Icon } from '../../components/icons';

const points = [
  'Ao conectar pela primeira vez na sua live do TikTok, é importante estar ciente de que o TikTok muitas vezes exige que haja uma conta logada na janela do navegador que aparecerá a seguir para que a live conecte corretamente.',
  'A conta conectada deve ser uma conta secundária e não deve estar logada no celular do usuário, pois quando o usuário assiste à live no celular ao mesmo tempo que está conectado na janela do Vortiq, a transmissão é pausada.',
  'Também é importante se atentar que frequentemente o TikTok pede para que o usuário resolva um captcha para evitar que a transmissão seja pausada depois de um tempo, o que pode fazer com que as ações ativadas pelo TikTok parem de acontecer.',
];

export interface FirstConnectionWarningProps {
  open: boolean;
  // "Entendi": whether "Não mostrar novamente" was ticked.
  onUnderstood: (dontShowAgain: boolean) => void;
  onClose: () => void;
}

export function FirstConnectionWarning({ open, onUnderstood, onClose }: FirstConnectionWarningProps) {
  return (
    <Dialog open={open} onClose={onClose} aria-labelledby="first-connection-warning-title">
      {/* Remounted with each opening, so the box starts unticked. */}
      {open && <WarningBody onUnderstood={onUnderstood} />}
    </Dialog>
  );
}

function WarningBody({ onUnderstood }: Pick<FirstConnectionWarningProps, 'onUnderstood'>) {
  const [dontShowAgain, setDontShowAgain] = useState(false);
  return (
    <>
      <DialogTitle id="first-connection-warning-title" sx={{ display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 1 }}>
        <Icon shape="Warning" color="warning" />
        Aviso de Primeira Conexão
        <Icon shape="Warning" color="warning" />
      </DialogTitle>
      <DialogContent>
        <Box component="ul" sx={{ listStyleType: 'disc', pl: '20px', m: 0 }}>
          {points.map((point) => (
            <Typography component="li" key={point} sx={{ mb: 1 }}>
              {point}
            </Typography>
          ))}
        </Box>
        <FormControlLabel
          control={<Checkbox checked={dontShowAgain} onChange={(e) => setDontShowAgain(e.target.checked)} />}
          label="Não mostrar novamente"
        />
      </DialogContent>
      <DialogActions>
        <Button autoFocus variant="contained" onClick={() => onUnderstood(dontShowAgain)}>
          Entendi
        </Button>
      </DialogActions>
    </>
  );
}
