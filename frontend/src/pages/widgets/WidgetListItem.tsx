// One row of the widget list: icon, name (renamed in place), visibility and lock. The whole row is the drag
// handle of the sorting area; a right click opens the widget's menu.
import { useRef } from 'react';
import { IconButton, ListItemButton, Stack } from '@mui/material';
import { Icon } from '../../components/icons';
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { emit } from '../../ipc/channel';
import { DiscreetTextField, type DiscreetTextFieldHandle } from '../../components/DiscreetTextField';
import { WidgetTypeIcon } from '../../components/WidgetTypeIcon';
import type { Widget } from '../../lib/records';
import { resetPositionTransform } from './transform';
import { useWidgetsPage, type MenuChoice } from './widgetRecords';

export function WidgetListItem({ id }: { id: string }) {
  const page = useWidgetsPage();
  const record = page.records.get(id);
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id });
  const name = useRef<DiscreetTextFieldHandle>(null);

  if (!record) return null;
  const visible = record.bounds?.isVisible !== false;
  const locked = record.bounds?.isLocked === true;

  const apply = (choice: MenuChoice, widget: Widget) => {
    switch (choice.type) {
      case 'delete':
        emit('widgets::widget::delete', widget.id);
        break;
      case 'edit':
        page.openEdit(widget);
        break;
      case 'rename':
        name.current?.openEdit();
        break;
      case 'reset_pos':
        page.change(widget, [{ path: ['bounds', 'transform'], value: resetPositionTransform(widget.bounds) }]);
        break;
      case 'duplicate':
        emit('widgets::widget::duplicate::post', widget.id);
        break;
      case 'move':
        page.change(widget, [{ path: ['screen'], value: choice.data }]);
        break;
    }
  };

  return (
    <ListItemButton
      ref={setNodeRef}
      data-widget-row={id}
      {...attributes}
      {...listeners}
      onClick={() => emit('s::screen::selected-widget::post', id)}
      onContextMenuCapture={(e) => {
        e.preventDefault();
        e.stopPropagation();
        page.openMenu({ x: e.clientX, y: e.clientY }).then(
          (choice) => apply(choice, record),
          () => {},
        );
      }}
      sx={{
        p: '10px',
        outline: page.selected === id ? '3px solid white' : undefined,
        outlineOffset: '-3px',
        transform: CSS.Translate.toString(transform),
        transition,
        zIndex: isDragging ? 1 : undefined,
      }}
    >
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', width: '100%', minWidth: 0 }}>
        <WidgetTypeIcon value={record.type} fontSize="small" />
        <DiscreetTextField
          ref={name}
          value={record.name}
          onChange={(text: string) => page.change(record, [{ path: ['name'], value: text }])}
          fontSize={14}
          editBt={false}
          sx={{ flexGrow: 1, minWidth: 0 }}
        />
        <IconButton
          size="small"
          aria-label={visible ? 'Hide' : 'Show'}
          onClick={(e) => {
            e.stopPropagation();
            page.change(record, [{ path: ['bounds', 'isVisible'], value: !visible }]);
          }}
        >
          {visible ? <Icon shape="Visibility" fontSize="small" /> : <Icon shape="VisibilityOff" fontSize="small" />}
        </IconButton>
        <IconButton
          size="small"
          aria-label={locked ? 'Unlock' : 'Lock'}
          onClick={(e) => {
            e.stopPropagation();
            page.change(record, [{ path: ['bounds', 'isLocked'], value: !locked }]);
          }}
        >
          {locked ? <Icon shape="Lock" fontSize="small" /> : <Icon shape="LockOpen" fontSize="small" />}
        </IconButton>
      </Stack>
    </ListItemButton>
  );
}
