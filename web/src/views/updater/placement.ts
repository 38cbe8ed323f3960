// Where the update card's window goes: 380 wide, the card's height plus 16,
// at the top right of the current monitor (else the primary one).

export const CARD_WIDTH = 380;
export const CARD_INSET = 16;
export const RIGHT_MARGIN = 16;
export const TOP_OFFSET = 40;

export interface MonitorArea {
  x: number;
  y: number;
  width: number;
}

export interface Placement {
  width: number;
  height: number;
  x: number;
  y: number;
}

export function placeCard(cardHeight: number, monitor: MonitorArea): Placement {
  return {
    width: CARD_WIDTH,
    height: Math.ceil(cardHeight) + CARD_INSET,
    x: monitor.x + monitor.width - CARD_WIDTH - RIGHT_MARGIN,
    y: monitor.y + TOP_OFFSET,
  };
}
