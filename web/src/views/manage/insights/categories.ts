// The kinds of application a dictation went into. On Linux the front
// application's identifier is its X11 WM_CLASS, so the lists hold both the
// reverse-domain identifiers and the classes of well-known Linux programs.
// Everything is compared in lower case.
export const CATEGORY_KEYS = [
  "ai", "code", "writing", "mail", "work", "social", "browsers",
  "notes", "terminals", "design", "spreadsheets", "entertainment", "other",
] as const;
export type CategoryKey = (typeof CATEGORY_KEYS)[number];

export const CATEGORY_LABELS: Readonly<Record<CategoryKey, string>> = {
  ai: "AI",
  code: "Coding",
  writing: "Writing",
  mail: "Mail",
  work: "Work",
  social: "Social",
  browsers: "Browser",
  notes: "Notes",
  terminals: "Terminal",
  design: "Design",
  spreadsheets: "Spreadsheet",
  entertainment: "Entertainment",
  other: "Other",
};

const LISTED: Readonly<Record<CategoryKey, readonly string[]>> = {
  ai: [
    "com.openai.chat", "com.anthropic.claudefordesktop", "ai.perplexity.mac", "com.google.gemini",
    "ai.elementlabs.lmstudio", "com.electron.ollama", "com.msty.app", "chatgpt", "claude", "lm studio",
    "jan", "gpt4all", "alpaca", "com.jeffser.alpaca", "io.gitlab.news_flash.newsflash.ai",
  ],
  code: [
    "com.microsoft.vscode", "dev.zed.zed", "com.apple.dt.xcode", "com.visualstudio.code",
    "com.vscodium.codium", "com.todesktop.230313mzl4w4u92", "com.github.atom", "org.gnu.emacs",
    "org.vim.macvim", "com.panic.nova", "code", "code-oss", "vscodium", "cursor", "zed", "dev.zed.zed-preview",
    "emacs", "gvim", "neovide", "jetbrains-idea", "jetbrains-idea-ce", "jetbrains-pycharm",
    "jetbrains-pycharm-ce", "jetbrains-clion", "jetbrains-goland", "jetbrains-webstorm", "jetbrains-rider",
    "jetbrains-phpstorm", "jetbrains-rubymine", "jetbrains-studio", "sublime_text", "geany", "kate",
    "org.kde.kate", "kdevelop", "qtcreator", "gnome-builder", "org.gnome.builder", "lapce", "helix",
    "spyder", "eclipse", "netbeans", "android-studio", "github desktop", "gitkraken",
  ],
  writing: [
    "com.apple.iwork.pages", "com.microsoft.word", "com.apple.textedit", "com.literatureandlatte.scrivener3",
    "com.ulyssesapp.mac", "com.iawriter.mac", "libreoffice-writer", "soffice", "abiword", "gedit",
    "org.gnome.gedit", "org.gnome.texteditor", "gnome-text-editor", "mousepad", "pluma", "xed",
    "featherpad", "focuswriter", "manuskript", "apostrophe", "org.gnome.gitlab.somas.apostrophe",
    "ghostwriter", "texstudio", "texmaker", "lyx", "wps", "onlyoffice desktop editors",
  ],
  mail: [
    "com.apple.mail", "com.microsoft.outlook", "org.mozilla.thunderbird", "com.readdle.smartemail-mac",
    "com.superhuman.electron", "io.mailspring.mailspring", "thunderbird", "thunderbird-esr",
    "evolution", "org.gnome.evolution", "geary", "org.gnome.geary", "mailspring", "kmail",
    "org.kde.kmail2", "claws-mail", "betterbird", "mailnag",
  ],
  work: [
    "com.tinyspeck.slackmacgap", "us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams",
    "com.linear", "com.atlassian.trello", "notion.id", "com.asana.app", "com.clickup.desktop-app",
    "slack", "zoom", "teams-for-linux", "microsoft teams - preview", "mattermost", "rocket.chat",
    "element", "linear", "webex", "jitsi meet", "planner", "org.gnome.calendar", "gnome-calendar",
    "korganizer", "gnome-contacts",
  ],
  social: [
    "com.apple.mobilesms", "net.whatsapp.whatsapp", "org.telegram.desktop", "com.hnc.discord",
    "com.facebook.archon", "org.whispersystems.signal-desktop", "telegramdesktop", "telegram-desktop",
    "discord", "signal", "signal-desktop", "whatsapp-for-linux", "whatsdesk", "ferdium", "franz",
    "caprine", "fractal", "org.gnome.fractal", "nheko", "pidgin", "hexchat", "polari", "tokodon",
    "vesktop", "webcord", "skype", "viber",
  ],
  browsers: [
    "com.apple.safari", "com.google.chrome", "org.mozilla.firefox", "company.thebrowser.browser",
    "com.microsoft.edgemac", "com.brave.browser", "com.vivaldi.vivaldi", "com.operasoftware.opera",
    "firefox", "firefox-esr", "navigator", "librewolf", "waterfox", "chromium", "chromium-browser",
    "google-chrome", "google-chrome-beta", "brave-browser", "microsoft-edge", "vivaldi-stable",
    "opera", "epiphany", "org.gnome.epiphany", "falkon", "qutebrowser", "midori", "floorp",
    "zen", "mullvad browser", "tor browser",
  ],
  notes: [
    "com.apple.notes", "md.obsidian", "com.evernote.evernote", "net.shinyfrog.bear", "com.logseq.logseq",
    "com.agiletortoise.drafts-osx", "obsidian", "logseq", "joplin", "@joplin/app-desktop", "notion-app",
    "simplenote", "standard notes", "zim", "cherrytree", "xournalpp", "rnote", "org.gnome.notes",
    "bijiben", "gnote", "tomboy", "notesnook", "anytype", "trilium notes", "obsidian.md",
  ],
  terminals: [
    "com.apple.terminal", "com.googlecode.iterm2", "org.alacritty", "net.kovidgoyal.kitty", "com.github.wez.wezterm",
    "co.zeit.hyper", "gnome-terminal-server", "gnome-terminal", "org.gnome.console", "kgx", "konsole",
    "org.kde.konsole", "xfce4-terminal", "alacritty", "kitty", "org.wezfurlong.wezterm", "wezterm",
    "tilix", "terminator", "xterm", "urxvt", "foot", "ghostty", "com.mitchellh.ghostty", "st-256color",
    "lxterminal", "mate-terminal", "qterminal", "blackbox", "guake", "yakuake",
  ],
  design: [
    "com.figma.desktop", "com.adobe.photoshop", "com.bohemiancoding.sketch3", "com.pixelmatorteam.pixelmator.x",
    "com.lukilabs.lukiapp", "figma-linux", "gimp", "gimp-2.10", "org.gimp.gimp", "inkscape",
    "org.inkscape.inkscape", "krita", "org.kde.krita", "blender", "darktable", "rawtherapee",
    "kdenlive", "org.kde.kdenlive", "shotcut", "openshot", "pitivi", "scribus", "penpot",
    "lunacy", "pinta", "mypaint", "glaxnimate", "freecad", "librecad", "drawio", "draw.io",
    "libreoffice-draw", "libreoffice-impress", "com.apple.keynote", "com.microsoft.powerpoint",
  ],
  spreadsheets: [
    "com.apple.iwork.numbers", "com.microsoft.excel", "com.airtable.desktop", "libreoffice-calc",
    "gnumeric", "org.gnome.gnumeric", "calligrasheets", "onlyoffice-spreadsheet",
  ],
  entertainment: [
    "com.apple.music", "com.spotify.client", "com.netflix.netflix", "spotify", "rhythmbox",
    "org.gnome.rhythmbox3", "vlc", "mpv", "totem", "org.gnome.totem", "elisa", "lollypop",
    "clementine", "strawberry", "audacious", "steam", "celluloid",
  ],
  other: [
    "com.apple.finder", "com.apple.systemsettings", "com.apple.preview", "nautilus", "org.gnome.nautilus",
    "dolphin", "org.kde.dolphin", "thunar", "nemo", "pcmanfm", "caja", "gnome-control-center",
    "systemsettings", "evince", "org.gnome.evince", "okular", "org.kde.okular", "eog", "org.gnome.eog",
    "loupe", "gwenview", "gnome-calculator", "org.gnome.calculator", "gnome-software", "xdg-desktop-portal-gnome",
  ],
};

// Tried in order after an exact miss; the first prefix that matches wins.
const PREFIX_RULES: readonly (readonly [string, CategoryKey])[] = [
  ["com.jetbrains.", "code"],
  ["com.google.android.studio", "code"],
  ["com.apple.dt.", "code"],
  ["com.sublimetext.", "code"],
  ["org.spyder-ide.Spyder", "code"],
  ["com.microsoft.VSCode", "code"],
  ["jetbrains-", "code"],
  ["com.google.Chrome.app.", "browsers"],
  ["com.microsoft.edgemac.app.", "browsers"],
  ["com.brave.Browser.app.", "browsers"],
  ["com.google.Chrome", "browsers"],
  ["com.microsoft.edgemac", "browsers"],
  ["com.brave.Browser", "browsers"],
  ["org.mozilla.firefox", "browsers"],
  ["com.operasoftware.", "browsers"],
  ["company.thebrowser.", "browsers"],
  ["crx_", "browsers"],
  ["dev.warp.", "terminals"],
  ["com.seriflabs.", "design"],
  ["com.adobe.PremierePro", "design"],
  ["com.adobe.", "design"],
  ["com.techsmith.", "design"],
  ["com.hnc.Discord", "social"],
  ["libreoffice-", "writing"],
];

const EXACT: ReadonlyMap<string, CategoryKey> = new Map(
  CATEGORY_KEYS.flatMap((key) => LISTED[key].map((id) => [id.toLowerCase(), key] as const)),
);
const PREFIXES = PREFIX_RULES.map(([prefix, key]) => [prefix.toLowerCase(), key] as const);

// null when no list and no prefix knows the identifier.
export function knownCategory(bundleId: string): CategoryKey | null {
  const id = bundleId.trim().toLowerCase();
  if (id === "") return null;
  const exact = EXACT.get(id);
  if (exact) return exact;
  for (const [prefix, key] of PREFIXES) if (id.startsWith(prefix)) return key;
  return null;
}

export function categoryOf(bundleId: string | null): CategoryKey {
  return bundleId === null ? "other" : (knownCategory(bundleId) ?? "other");
}
