// One profile of the list: choose it, its menu, its name, its description, export, and the drag handle.
import { useState } from 'react';
import { Box, IconButton, Paper, Tooltip } from '@mui/material';
import { Icon } from '../../components/icons';
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { DiscreetTextField } from '../../components/DiscreetTextField';
import { emit } from '../../ipc/channel';
import { notify } from '../../ipc/notifications';
import { ConfirmDialog } from './ConfirmDialog';
import { ProfileInfoDialog } from './ProfileInfoDialog';
import { ProfileMenu } from './ProfileMenu';
import { hasNoVisibleCharacter, shownName, standInName, useProfileName } from './profileList';

export interface ProfileRowProps {
  id: string;
  current: boolean;
  profiles: readonly string[];
  onChoose: (id: string) => void;
}

export function ProfileRow({ id, current, profiles, onChoose }: ProfileRowProps) {
  const name = useProfileName(id);
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [infoOpen, setInfoOpen] = useState(false);
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id });

  // A profile whose name is not known yet has no row.
  if (name === null) return null;
  // The back end refuses such a name too; refused here, the field simply shows the kept name again.
  const rename = (renamed: string) => {
    if (hasNoVisibleCharacter(renamed)) notify('O nome do perfil não pode ficar vazio', { type: 'error' });
    else emit('profile::name::post', [id, renamed]);
  };
  return (
    <Paper
      ref={setNodeRef}
      elevation={3}
      data-profile={id}
      data-current={current}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      sx={{ display: 'flex', flexDirection: 'row', alignItems: 'center', gap: 0.5, p: 0.5, opacity: isDragging ? 0.6 : 1 }}
    >
      <IconButton aria-label="current profile" aria-pressed={current} onClick={() => onChoose(id)}>
        {current ? <Icon shape="RadioButtonChecked" color="primary" /> : <Icon shape="RadioButtonUnchecked" />}
      </IconButton>
      <IconButton aria-label="profile menu" onClick={(e) => setMenuAnchor(e.currentTarget)}>
        <Icon shape="MoreVert" />
      </IconButton>
      <Box sx={{ flex: '1 1', minWidth: 0 }}>
        <DiscreetTextField value={hasNoVisibleCharacter(name) ? '' : name} placeholder={standInName} onChange={rename} fontSize={18} />
      </Box>
      <Tooltip title="Informacoes sobre o perfil">
        <IconButton aria-label="Informacoes sobre o perfil" onClick={() => setInfoOpen(true)}>
          <Icon shape="Info" />
        </IconButton>
      </Tooltip>
      <Tooltip title="Exportar o Perfil">
        <IconButton aria-label="Exportar o Perfil" onClick={() => emit('profiles::profile::export::req', id)}>
          <Icon shape="Upload" />
        </IconButton>
      </Tooltip>
      <IconButton
        ref={setActivatorNodeRef}
        aria-label="drag profile"
        {...attributes}
        {...listeners}
        sx={{ cursor: 'grab', touchAction: 'none' }}
      >
        <Icon shape="DragIndicator" />
      </IconButton>
      <ProfileMenu id={id} profiles={profiles} anchor={menuAnchor} onClose={() => setMenuAnchor(null)} onDelete={() => setConfirming(true)} />
      <ConfirmDialog
        open={confirming}
        onClose={() => setConfirming(false)}
        title="Deletar Perfil"
        content={`Tem certeza que deseja deletar ${shownName(name)}?`}
        onConfirm={() => emit('profiles::delete::post', id)}
      />
      {infoOpen && <ProfileInfoDialog id={id} onClose={() => setInfoOpen(false)} />}
    </Paper>
  );
}
