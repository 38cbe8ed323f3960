export const MeetingPage = ({ onBack }: import("../shared/page_props").MeetingPageProps) => <button type="button" class="role-link meeting-back" onClick={onBack}>‹ Meetings</button>;
