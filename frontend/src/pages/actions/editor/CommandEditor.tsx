// The full-screen Lua editor of a command step. Its play button runs the text being edited, saved or not.
import { useState } from 'react';
import { Button, Dialog, DialogActions, DialogContent, DialogTitle, IconButton } from '@mui/material';
import { Icon } from '../../../components/icons';
import AceEditor from 'react-ace';
import 'ace-builds/src-noconflict/mode-lua';
import 'ace-builds/src-noconflict/theme-tomorrow_night';
import 'ace-builds/src-noconflict/ext-language_tools';
import 'ace-builds/src-noconflict/snippets/lua';
import { emit } from '../../../ipc/channel';

export interface CommandEditorProps {
  text: string;
  onSave: (text: string) => void;
  onCancel: () => void;
}

export default function CommandEditor({ text, onSave, onCancel }: CommandEditorProps) {
  const [edited, setEdited] = useState(text);
  return (
    <Dialog open fullScreen onClose={onCancel} onClick={(e) => e.stopPropagation()}>
      <DialogTitle>Edit Command</DialogTitle>
      <DialogContent sx={{ display: 'flex', p: 0 }}>
        <AceEditor
          name="command-editor"
          mode="lua"
          theme="tomorrow_night"
          width="100%"
          height="100%"
          fontSize={14}
          lineHeight={19}
          showPrintMargin={false}
          showGutter
          highlightActiveLine={false}
          focus
          value={edited}
          onChange={setEdited}
          setOptions={{
            enableBasicAutocompletion: true,
            enableLiveAutocompletion: true,
            enableSnippets: true,
            tabSize: 4,
            useWorker: false,
          }}
        />
      </DialogContent>
      <DialogActions>
        <IconButton aria-label="run command" onClick={() => emit('executor::execute', { i: { t: 'Command', c: { command: edited } } })}>
          <Icon shape="PlayArrow" />
        </IconButton>
        <Button onClick={() => onSave(edited)}>Save</Button>
        <Button onClick={onCancel}>Cancel</Button>
      </DialogActions>
    </Dialog>
  );
}
