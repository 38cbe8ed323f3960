// The terms of use as the page ships them (plain text), and where the
// maker's terms and privacy pages live.
export const TERMS_URL = "https://brindor.app/terms";
export const PRIVACY_URL = "https://brindor.app/privacy";

export const TERMS_TEXT = `Brindor Terms of Use
Last updated: 2026-11-20

These terms cover your use of Brindor. In them, a "recording" is the audio Brindor captures while you dictate, a "transcript" is the text made from a recording, and a "report" is a message about a problem that you choose to send us.

1. Development status
Brindor is still being developed. Features may change, and some may not work as described.

2. Transcript accuracy
Transcripts can be wrong. Check what Brindor pastes before you rely on it.

3. Where your text goes
Transcripts are pasted where your cursor is and saved on this computer. They are not sent to us.

4. Where your audio goes
Recordings are transcribed on this computer and never leave it, unless you turn on an experimental cloud engine yourself.

5. Your responsibilities
Do not use Brindor to record people without their consent, or to dictate passwords or secrets.

6. Usage and performance statistics
If you agree, Brindor sends counts of the features you use and how fast they run. They never contain your recordings or transcripts. You can turn them off at any time in Settings.

7. Models and downloads
Speech models are downloaded from their publishers and stay on this computer. Their own licenses apply.

8. Diagnostics and bug reports
A bug report is sent only when you choose to send one, and you can read it before it goes.

9. Changes to these terms
Changes are announced 30 days before they take effect, and Brindor asks you to accept them.

10. Liability
Brindor is provided as it is, without warranties, to the extent the law allows.

11. Rivozuv
Rivozuv is an optional service that suggests words for your dictionary. It is off unless you turn it on, and it sends only the words it needs.

12. Termination
You may stop using Brindor at any time. Removing it removes these terms' hold on you, except where the law says otherwise.

Questions: hello@brindor.app. Privacy requests: privacy@brindor.app.`;
