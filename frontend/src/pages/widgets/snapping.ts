// How the transform frame of the selected widget snaps: its edges and centres to the screen's edges and
// centre lines within 3 canvas pixels, its rotation to the right angles within 4 degrees.
export interface BoxSize {
  width: number;
  height: number;
}

const ALL_DIRECTIONS = { top: true, left: true, bottom: true, right: true, center: true, middle: true };

export function frameSnapping(boxSize: BoxSize | undefined) {
  const width = boxSize?.width ?? 0;
  const height = boxSize?.height ?? 0;
  return {
    snappable: true,
    snapDirections: ALL_DIRECTIONS,
    elementSnapDirections: ALL_DIRECTIONS,
    verticalGuidelines: [0, width / 2, width],
    horizontalGuidelines: [0, height / 2, height],
    snapThreshold: 3,
    snapHorizontalThreshold: 3,
    snapVerticalThreshold: 3,
    snapRotationDegrees: [0, 90, 180, 270],
    snapRotationThreshold: 4,
  };
}
