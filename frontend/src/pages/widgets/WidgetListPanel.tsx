// The left column of the Widgets page: the screen selector with each screen's online dot, Add Widget, the
// sortable widget list, Copy Link and the strip that resizes the column.
import { useEffect, useRef, type ReactNode } from 'react';
import { Box, Button, List, MenuItem, Paper, Select, Stack } from '@mui/material';
import { DndContext, PointerSensor, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { restrictToVerticalAxis } from '@dnd-kit/modifiers';
import { emit } from '../../ipc/channel';
import { copyText } from './clipboard';
import { flatBar } from '../../components/plainStyles';
import { notify } from '../../ipc/notifications';
import { WidgetListItem } from './WidgetListItem';
import { OVERLAY_PAGE_URL, SCREEN_NUMBERS } from './widgetRecords';

// One width for the whole window: it outlives the page, not a reload.
let listPanelWidth = 230;

export interface WidgetListPanelProps {
  ids: readonly string[];
  // How many of the rows are drawn so far (the page draws a long list a few rows a frame).
  drawn: number;
  screen: number;
  onScreen(screen: number): void;
  online: readonly number[];
  onAdd(): void;
  children?: ReactNode;
}

// From and to positions of a drop of one row on another; nothing for a drop on its own place or outside.
export function dropMove(ids: readonly string[], active: string, over: string | null): [number, number] | null {
  if (over === null || over === active) return null;
  const from = ids.indexOf(active);
  const to = ids.indexOf(over);
  return from < 0 || to < 0 ? null : [from, to];
}

export function WidgetListPanel({ ids, drawn, screen, onScreen, online, onAdd, children }: WidgetListPanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  // A press starts a drag only once held still for 250 ms, so clicks and right clicks act at once.
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { delay: 250, tolerance: 5 } }));

  useEffect(() => {
    if (panel.current) panel.current.style.width = `${listPanelWidth}px`;
  }, []);

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    const move = dropMove(ids, String(active.id), over ? String(over.id) : null);
    if (move) emit('widgets::order::post', move);
  };

  const startResize = (e: React.PointerEvent) => {
    e.preventDefault();
    const onMove = (event: PointerEvent) => {
      const element = panel.current;
      if (!element) return;
      const width = event.clientX - element.getBoundingClientRect().left;
      listPanelWidth = width;
      element.style.width = `${width}px`;
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };

  const copyLink = () => {
    copyText(`${OVERLAY_PAGE_URL}?screen=${screen}`).then(
      () => notify('Link Copied', { type: 'success', closeButton: false, hideProgressBar: true, autoClose: 1000 }),
      () => notify('Não foi possível copiar o link', { type: 'error' }),
    );
  };

  return (
    <Paper
      ref={panel}
      elevation={3}
      data-testid="widget-list-panel"
      sx={{
        // Flat beside the canvas: a shadow the panel's height is painted again with every row drawn.
        ...flatBar('Right'),
        position: 'relative',
        width: 200,
        minWidth: 150,
        maxWidth: '70%',
        height: '100%',
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        gap: 1,
        p: 1,
        boxSizing: 'border-box',
      }}
    >
      <Select
        size="small"
        value={screen}
        onChange={(e) => onScreen(Number(e.target.value))}
        inputProps={{ 'aria-label': 'Screen' }}
        renderValue={(n) => `Screen ${n}`}
      >
        {SCREEN_NUMBERS.map((n) => (
          <MenuItem key={n} value={n}>
            <Stack direction="row" sx={{ alignItems: 'center' }}>
              {`Screen ${n}`}
              <Box
                data-online={online.includes(n)}
                sx={{
                  ml: '10px',
                  width: 10,
                  height: 10,
                  borderRadius: '50%',
                  bgcolor: online.includes(n) ? 'success.main' : 'error.main',
                }}
              />
            </Stack>
          </MenuItem>
        ))}
      </Select>
      <Button variant="contained" onClick={onAdd}>
        Add Widget
      </Button>
      <Box sx={{ flexGrow: 1, minHeight: 0, overflowY: 'auto', overflowX: 'hidden' }}>
        <DndContext sensors={sensors} modifiers={[restrictToVerticalAxis]} onDragEnd={onDragEnd}>
          <SortableContext items={ids as string[]} strategy={verticalListSortingStrategy}>
            <List disablePadding data-testid="widget-list">
              {ids.slice(0, drawn).map((id) => (
                <WidgetListItem key={id} id={id} />
              ))}
            </List>
          </SortableContext>
        </DndContext>
      </Box>
      <Button variant="contained" onClick={copyLink}>
        Copy Link
      </Button>
      <Box
        data-testid="panel-resize-handle"
        onPointerDown={startResize}
        sx={{ position: 'absolute', top: 0, right: 0, width: 5, height: '100%', cursor: 'ew-resize' }}
      />
      {children}
    </Paper>
  );
}
