// The texts of the suggestion review, the invitation, the profile and the packs.
export const SUGGESTION_TEXTS = {
  caption: "Suggested by Rivozuv",
  heardAs: "heard as",
  no: "No",
  add: "Add",
  noLabel: "No, do not add {name}",
  addLabel: "Add {name}",
  dismissedOne: "{label} dismissed",
  dismissedMany: "{n} suggestions dismissed",
  addAll: "Add all",
  dismissAll: "Dismiss all",
  failure: "Could not update your dictionary. Try again.",
  updating: "Dictation is updating with your changes. This takes a few seconds.",
} as const;

export const INVITE_TEXTS = {
  label: "Turn on Rivozuv",
  notNow: "Not now",
  later: "Remind me later",
  accept: "Turn on Rivozuv",
  cloudHeading: "Let Brindor learn your vocabulary while you're away",
  cloudText:
    "Rivozuv reads your transcripts, finds the words Brindor keeps getting wrong, and suggests them for your Dictionary, so Brindor gets better without you adding words by hand.",
  cloudBullets: [
    "Rivozuv uses Claude, Anthropic's model, so your transcripts are sent to Anthropic. Anthropic does not train its models on them.",
    "While Rivozuv is on, don't dictate passwords or anything you wouldn't type into Claude.",
  ],
  cloudHistory: "Rivozuv reads your transcripts from today onward. To include what is already in your History, tick the box below.",
  readExisting: "Read my existing History",
  privacy: "Privacy Policy",
  localHeading: "Learn your vocabulary while you are away",
  localText:
    "While your computer rests, Rivozuv reads what you dictated and finds the words Brindor keeps getting wrong, so you never add them by hand.",
  localAway: "Runs only while you are plugged in and away. Stops when you come back.",
  localOnMac: "Works entirely on your computer. Nothing is uploaded.",
  localDownloadSized: "Turning Rivozuv on downloads a local language model once, {size}.",
  localDownload: "Turning Rivozuv on downloads a local language model once.",
  localApprove: "You approve every word before it is added to your dictionary.",
} as const;

export const PROFILE_TEXTS = {
  button: "Profile",
  heading: "Tell Rivozuv what you do",
  iAm: "I am a",
  iDictate: "I dictate",
  iAmPlaceholder: "physiotherapist, and I build websites on the side",
  iDictatePlaceholder: "treatment notes, client emails and site copy",
  aboutTip: "About Rivozuv",
  about: [
    "Rivozuv reads your recent dictations and suggests words Brindor keeps getting wrong.",
    "When it knows what you do, it can tell a drug or product name from a mishearing; several hats are fine.",
  ],
  packs: "Profiles",
  packsTip: "About profiles",
  packsAbout:
    "Preset packs of field terms. A profile nudges transcription toward its spellings. It does not guarantee them. Your words take priority when they overlap.",
  packsLoading: "Profiles load once transcription is ready.",
  term: "{n} term",
  terms: "{n} terms",
  comingLater: "Coming later",
  enable: "Enable the {name} profile",
  yours: "yours",
  more: "and {n} more",
  crossed: "Crossed out: your word {yours} takes priority over the pack's {term}.",
  packFailure: "Could not update the profile. Try again.",
  medicalName: "Medical and clinical",
  medicalCaption: "Drug names, procedures and anatomy, heard right the first time",
  notify: "Notify me",
  onList: "You're on the list",
  arrived: "The Medical and clinical pack is here",
} as const;

export const DISMISSED_KEY = "brindor.vocabDismissed";
export const INTEREST_KEY = "brindor.medicalPackInterest";
export const PACK_NOTE_MS = 6000;
export const PRIVACY_URL: string = `${import.meta.env.VITE_BRINDOR_SITE_URL || "https://brindor.app"}/privacy/#rivozuv-h`;
