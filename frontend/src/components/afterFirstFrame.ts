// A dialog drawn in two steps: its frame (title, buttons) in the click's own task, what fills it right
// after, rendered as a transition. The engine draws the frame first, and the filling's render yields to
// frames instead of holding one long task: opening a dialog leaves no long gap between frames, also where
// the window draws in software.
import { startTransition, useEffect, useState } from 'react';

// False in the owner's first render; true in a transition begun right after its first commit.
export function useAfterFirstFrame(): boolean {
  const [after, setAfter] = useState(false);
  useEffect(() => startTransition(() => setAfter(true)), []);
  return after;
}
