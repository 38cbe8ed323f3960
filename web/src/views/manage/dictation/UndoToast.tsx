// A status line with one "Undo" button.
export function UndoToast({ label, onUndo }: { label: string; onUndo: () => void }) {
  return (
    <div class="undo-toast" role="status">
      <span class="undo-toast-label">{label}</span>
      <button type="button" class="undo-toast-button" onClick={onUndo}>
        Undo
      </button>
    </div>
  );
}
