// The right half of the action editor: the execution configuration of the selected node, written into the
// node in place and signalled at once so the tree redraws its badges.
import type { ReactNode } from 'react';
import {
  Box,
  Chip,
  FormControl,
  FormControlLabel,
  InputLabel,
  MenuItem,
  Select,
  Stack,
  Switch,
  Tooltip,
  Typography,
} from '@mui/material';
import { Icon } from '../../../components/icons';
import { theme } from '../../../theme';
import { comboShown, isContainer, type Comparison, type ExecutionConfig, type MethodName, type Semaphore } from './instructions';
import { NumberField } from './NumberField';
import { useCurrent, useNode, useNodeStore } from './nodeStore';

type HelpEntry = [label: string, text: string];

function Help({ heading, entries, text }: { heading?: string; entries?: HelpEntry[]; text?: string }) {
  const title: ReactNode = (
    <Box>
      {heading && <Typography variant="body2">{heading}</Typography>}
      {text && <Typography variant="body2">{text}</Typography>}
      {entries && (
        <ul style={{ margin: 0, paddingLeft: 16 }}>
          {entries.map(([label, body]) => (
            <li key={label}>
              <Typography variant="body2">
                <b>{label}</b>
                {body}
              </Typography>
            </li>
          ))}
        </ul>
      )}
    </Box>
  );
  return (
    <Tooltip title={title}>
      <Icon shape="HelpOutlineOutlined" fontSize="small" style={{ color: theme.palette.text.secondary }} aria-label="help" />
    </Tooltip>
  );
}

const methodHelp: HelpEntry[] = [
  ['Sequence:', ' As instruções dentro do container são executadas de forma sequencial. É necessário que a anterior termine para seguir para a próxima.'],
  ['Parallel:', ' Todas as instruções dentro do container são executadas ao mesmo tempo. O container só termina de ser executado quando cada uma for finalizada.'],
  ['Random:', ' Uma instrução dentro do container é escolhida aleatoriamente para ser executada. É possível definir um peso específico para cada instrução, controlando assim qual terá mais chance.'],
  ['First End:', ' Todas as instruções dentro do container são executadas ao mesmo tempo. A primeira que terminar cancela as outras que ainda não terminaram.'],
];

const comboHelp: HelpEntry[] = [
  ['Repeat Combo:', ' Dependendo do evento que aciona a instrução, por exemplo, um evento que é ativado por 1 rosa do TikTok, e o viewer manda 10 rosas de uma vez, com essa opção selecionada, a instrução seria executada no total de 10 vezes.'],
  ['Max Combo:', ' Define o número máximo de vezes que a instrução pode ser repetida em caso de combo. Exemplo: se o valor do max combo for 1 e a instrução foi ativada a partir de um evento que é ativado por 1 rosa do TikTok, e o viewer manda 10 rosas de uma vez, com essa opção a instrução só será executada 1 vez.'],
];

const comparisons: Comparison[] = ['Less', 'Same', 'Great'];
export const newSemaphore = (): Semaphore => ({ ec: [], return: false, channel: 0, priority: 0, parallel_limit: 1 });

const i32 = { integer: true, min: -2147483648, max: 2147483647 };
const count = { integer: true, min: 0 };

function Line({ children, help }: { children: ReactNode; help: ReactNode }) {
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
      {children}
      {help}
    </Stack>
  );
}

export function ExecutionPanel() {
  const store = useNodeStore();
  const current = useCurrent();
  const node = useNode(current);
  // A selection that names no node (it was removed or replaced) shows an empty configuration and writes nowhere.
  const config: ExecutionConfig = node?.e ?? {};

  const write = (change: (e: ExecutionConfig) => void) => {
    if (!node) return;
    node.e ??= {};
    change(node.e);
    store.updateComp(node.id);
  };
  const flag = (key: 'detach' | 'uncancel') => (on: boolean) =>
    write((e) => {
      if (on) e[key] = true;
      else delete e[key];
    });
  const semaphore = config.semaphore ?? null;
  const writeSemaphore = (change: (s: Semaphore) => void) =>
    write((e) => {
      if (e.semaphore) change(e.semaphore);
    });
  const { rule, max } = comboShown(config);

  return (
    <Stack spacing={1.5} sx={{ m: 2 }} data-testid="execution-panel">
      {node && isContainer(node) && (
        <Line help={<Help heading="Define o modo de execução do container" entries={methodHelp} />}>
          <FormControl size="small" sx={{ minWidth: 160 }}>
            <InputLabel id="execution-method-label">Execution Method</InputLabel>
            <Select<MethodName>
              labelId="execution-method-label"
              label="Execution Method"
              value={node.i.c.execution_method.t}
              onChange={(event) => store.setMethod(node.id, event.target.value as MethodName)}
            >
              <MenuItem value="Sequence">Sequence</MenuItem>
              <MenuItem value="Parallel">Parallel</MenuItem>
              <MenuItem value="Random">Random</MenuItem>
              <MenuItem value="FirstEnd">First End</MenuItem>
            </Select>
          </FormControl>
        </Line>
      )}
      <Line help={<Help text="Define o número de vezes que a instrução será executada" />}>
        <NumberField
          size="small"
          label="Repeat Count"
          slotProps={{ inputLabel: { shrink: true } }}
          {...count}
          value={config.repeat_count ?? 0}
          onChange={(n) => write((e) => (e.repeat_count = n))}
        />
      </Line>
      <Line help={<Help heading="Comportamento relativo ao combo" entries={comboHelp} />}>
        <FormControl size="small" sx={{ minWidth: 150 }}>
          <InputLabel id="combo-label" shrink>
            Combo
          </InputLabel>
          <Select
            labelId="combo-label"
            label="Combo"
            notched
            value={rule}
            onChange={(event) =>
              write((e) => (e.combo = event.target.value === 'MaxCombo' ? { t: 'MaxCombo', c: 1 } : { t: 'RepeatCombo', c: null }))
            }
          >
            <MenuItem value="RepeatCombo">Repeat Combo</MenuItem>
            <MenuItem value="MaxCombo">Max Combo</MenuItem>
          </Select>
        </FormControl>
        {rule === 'MaxCombo' && (
          <NumberField
            size="small"
            label="Max Combo"
            {...count}
            value={max ?? 1}
            onChange={(n) => write((e) => (e.combo = { t: 'MaxCombo', c: n }))}
          />
        )}
      </Line>
      <Line help={<Help text="Desacopla a execução da instrução do fluxo principal, permitindo que ela seja processada de forma independente." />}>
        <FormControlLabel control={<Switch checked={config.detach === true} onChange={(_, on) => flag('detach')(on)} />} label="Detach" />
      </Line>
      <Line help={<Help text="Impede que a instrução seja cancelada." />}>
        <FormControlLabel control={<Switch checked={config.uncancel === true} onChange={(_, on) => flag('uncancel')(on)} />} label="Uncancel" />
      </Line>
      <Line help={<Help text="Isso serve, na maioria dos casos, para impedir que duas ações sejam executadas ao mesmo tempo." />}>
        <FormControlLabel
          control={
            <Switch
              checked={semaphore !== null}
              onChange={(_, on) =>
                write((e) => {
                  if (on) e.semaphore = newSemaphore();
                  else delete e.semaphore;
                })
              }
            />
          }
          label="Semaphore"
        />
      </Line>
      <Stack spacing={1.5} sx={{ pl: 3 }}>
        <Line help={<Help text="Quando essa opção está ativada, impede que a instrução espere para ser executada caso o Channel esteja lotado." />}>
          <FormControlLabel
            disabled={!semaphore}
            control={<Switch checked={semaphore?.return === true} onChange={(_, on) => writeSemaphore((s) => (s.return = on))} />}
            label="Return"
          />
        </Line>
        <Line help={<Help text="Define quais níveis de prioridades opções serão caso a fila já esteja lotada." />}>
          <FormControl size="small" fullWidth disabled={!semaphore}>
            <InputLabel id="finishes-label" shrink>
              Finishes
            </InputLabel>
            <Select<Comparison[]>
              labelId="finishes-label"
              label="Finishes"
              notched
              multiple
              value={semaphore?.ec ?? []}
              onChange={(event) => {
                const chosen = event.target.value;
                const list = typeof chosen === 'string' ? (chosen.split(',') as Comparison[]) : chosen;
                writeSemaphore((s) => (s.ec = comparisons.filter((c) => list.includes(c))));
              }}
              renderValue={(chosen) => (
                <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
                  {chosen.map((value) => (
                    <Chip key={value} label={value} size="small" />
                  ))}
                </Box>
              )}
            >
              {comparisons.map((value) => (
                <MenuItem key={value} value={value}>
                  {value}
                </MenuItem>
              ))}
            </Select>
          </FormControl>
        </Line>
        <Line help={<Help text="Define o número da fila em que a instrução será executada." />}>
          <NumberField size="small" label="Channel" disabled={!semaphore} {...count} value={semaphore?.channel ?? 0} onChange={(n) => writeSemaphore((s) => (s.channel = n))} />
        </Line>
        <Line help={<Help text="Define o nível de prioridade da instrução atual no Channel selecionado. Instruções com prioridade maior serão executadas antes de instruções com prioridade menor caso a fila esteja lotada. Quanto maior o número, maior a prioridade." />}>
          <NumberField size="small" label="Priority" disabled={!semaphore} {...i32} value={semaphore?.priority ?? 0} onChange={(n) => writeSemaphore((s) => (s.priority = n))} />
        </Line>
        <Line help={<Help text="Define o limite de ações que podem ser executadas ao mesmo tempo no Channel selecionado." />}>
          {/* A limit of 0 would admit nothing on the channel, so 1 is the least. */}
          <NumberField size="small" label="Parallel Limit" disabled={!semaphore} integer min={1} value={semaphore?.parallel_limit ?? 1} onChange={(n) => writeSemaphore((s) => (s.parallel_limit = n))} />
        </Line>
      </Stack>
    </Stack>
  );
}
