#pragma once

#include <QIcon>
#include <QList>
#include <QString>

class QColor;
class QLabel;
class QPixmap;
class QWidget;

namespace tarvo {

// The icons the program draws, each a glyph of the Material icon font that
// ships in its resources. Named after the font's own icon names.
enum class Icon {
    Add,
    AddComment,
    Archive,
    ArrowBack,
    ArrowDownward,
    ArrowDropDown,
    ArrowForward,
    ArrowUpward,
    AttachFile,
    Block,
    Call,
    CallEnd,
    Campaign,
    ChatBubbleOutline,
    Check,
    CheckBox,
    CheckBoxOutlineBlank,
    ChevronRight,
    Close,
    Computer,
    CloudOff,
    ContentCopy,
    ContentPaste,
    CreateNewFolder,
    Delete,
    Dns,
    Download,
    Edit,
    EmojiEmotions,
    Error,
    ExpandLess,
    ExpandMore,
    Flag,
    Folder,
    FolderOpen,
    Forum,
    Gavel,
    Group,
    Groups,
    Help,
    History,
    Home,
    Image,
    Info,
    InsertDriveFile,
    Key,
    Language,
    Link,
    Lock,
    Logout,
    Menu,
    MenuBook,
    Mic,
    MicOff,
    Minimize,
    MoreVert,
    NotificationsActive,
    NotificationsNone,
    OpenInNew,
    Password,
    Pause,
    PeopleOutline,
    Person,
    PersonAdd,
    PhotoLibrary,
    PlayArrow,
    PowerSettingsNew,
    PushPin,
    Refresh,
    Reply,
    Schedule,
    Search,
    Send,
    Settings,
    Share,
    Shield,
    SmartToy,
    Stop,
    Sync,
    TouchApp,
    Tune,
    Unarchive,
    Visibility,
    VisibilityOff,
    ViewList,
    ViewModule,
    VolumeUp,
    Warning,
};

// The colour role an icon is drawn in, read from the application palette when
// the icon is drawn; a disabled icon is always on-surface at 38 %.
enum class IconTone { OnSurface, OnSurfaceVariant, Primary, OnPrimary, Error };

// Every icon above, for checks that walk them all.
QList<Icon> allIcons();
// The font's name of the icon ("arrow_back").
QString iconName(Icon icon);
// The icon's code point in the font.
char32_t iconCodepoint(Icon icon);
// The family of the shipped icon font (registers the program's fonts on first use).
QString iconFontFamily();

// The icon in a palette role; it follows the palette and greys when disabled.
QIcon materialIcon(Icon icon, IconTone tone = IconTone::OnSurfaceVariant);
// The icon in a fixed colour (for surfaces whose colour the palette does not name).
QIcon materialIcon(Icon icon, const QColor& color);
// The glyph drawn once at size x size logical pixels.
QPixmap materialPixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// A label that shows the icon alone, size x size logical pixels.
QLabel* iconLabel(Icon icon, int size, IconTone tone, QWidget* parent);

}  // namespace tarvo
