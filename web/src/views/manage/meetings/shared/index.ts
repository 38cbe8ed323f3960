export * from "./meeting_texts";
export * from "./formats";
export { RecordingTitleEditor, TITLE_MAX_LENGTH, titleToSend, type TitleEditorReason } from "./RecordingTitleEditor";
export { DeleteConfirm, CONFIRM_GRACE_MS } from "./DeleteConfirm";
export * from "./page_props";
