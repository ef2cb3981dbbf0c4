// Chat page script. The window builds the history through the page functions below; the page
// reports back through the object "ChatWindow" the window publishes before this script runs.
//
// Every text that comes from outside (message texts, names, file names, error lines, dates)
// enters the document as text nodes and <br> elements only, never as markup.

var lastScrollPosition = 0;
var wasScrollAtEnd = true;
var currentVoiceMessage = null;
var oldPageWidth = 0;
var oldpageHeight = 0;
var topVisibleElement = null;
var searchMode = false;
var preventDrag = false;
var currentElements = [];

var regexp = /(?:http:\/\/|ftp:\/\/|https:\/\/|ftps:\/\/|magnet:)[\w\u0410-\u042f\u0401\u0430-\u044f\u0451\-./?&;=_%:!'{}@\,+#$\[\]()|*^~]+/gi;
var strickerRegexp = /^\*\*([0-9]+)\-([0-9]+)\*\*$/;

var statusImages = {
    "-1": "qrc:/html/img/notsent.png",
    2: "qrc:/html/img/sending.png",
    3: "qrc:/html/img/sent.png",
    4: "qrc:/html/img/delivered.png",
    5: "qrc:/html/img/read.png"
};
var notSentStatus = -1;
// The tooltip of the not-sent mark, in the user's language: the window hands it in
// (setNotSentTitle) once the page has loaded.
var notSentTitle = "";

// ---------------------------------------------------------------- helpers

function bridge() {
    return (typeof ChatWindow !== "undefined") ? ChatWindow : null;
}

function scroller() {
    return document.scrollingElement || document.body;
}

function getScrollTop() {
    return scroller().scrollTop;
}

function setScrollTop(value) {
    scroller().scrollTop = value;
}

function getScrollHeight() {
    return scroller().scrollHeight;
}

function getClientHeight() {
    return document.documentElement.clientHeight;
}

function scrollToEnd() {
    setScrollTop(getScrollHeight() - getClientHeight());
}

function hasClass(element, name) {
    return element && element.nodeType === 1 && element.classList.contains(name);
}

function makeElement(tag, attributes) {
    var element = document.createElement(tag);
    if (attributes) {
        for (var i = 0; i < attributes.length; i += 2)
            element.setAttribute(attributes[i], attributes[i + 1]);
    }
    return element;
}

function removeChildren(element) {
    while (element.firstChild)
        element.removeChild(element.firstChild);
}

// A text whose line breaks become <br> elements; the rest stays plain text.
function appendLines(parent, text) {
    var lines = String(text).split("\n");
    for (var i = 0; i < lines.length; ++i) {
        if (i > 0)
            parent.appendChild(document.createElement("br"));
        if (lines[i].length > 0)
            parent.appendChild(document.createTextNode(lines[i]));
    }
}

function statusImage(status) {
    return statusImages[status] || statusImages[2];
}

// A mark shows its status; only the not-sent one says in words what it means.
function setStatusMark(mark, status) {
    mark.setAttribute("src", statusImage(status));
    if (Number(status) === notSentStatus && notSentTitle)
        mark.setAttribute("title", notSentTitle);
    else
        mark.removeAttribute("title");
}

function twoDigits(value) {
    return (value < 10 ? "0" : "") + value;
}

function formatDuration(ms) {
    var seconds = Math.floor(Math.max(0, ms) / 1000);
    return twoDigits(Math.floor(seconds / 60) % 60) + ":" + twoDigits(seconds % 60);
}

function fileHref(filePath, text) {
    return "file:///" + encodeURI(filePath) + "?filetext=" + encodeURI(text);
}

function makeSpinner() {
    var spinner = makeElement("div", ["class", "lds-spinner"]);
    for (var i = 0; i < 12; ++i)
        spinner.appendChild(document.createElement("div"));
    return spinner;
}

function progressLine(span, text) {
    removeChildren(span);
    span.appendChild(document.createElement("br"));
    appendLines(span, text);
}

// ---------------------------------------------------------------- history blocks

// The history lines (dates, sender names, messages) lie in blocks of about a page each. The
// engine lays out every child of the body again when one is put in above the others: a page
// put in at the top as one more block costs a few hundred of those, not one per message shown.
var blockSize = 150;

function isBlock(element) {
    return hasClass(element, "history_block");
}

function makeBlock() {
    return makeElement("div", ["class", "history_block"]);
}

function firstBlock() {
    for (var element = document.body.firstElementChild; element; element = element.nextElementSibling) {
        if (isBlock(element))
            return element;
    }
    return null;
}

function lastBlock() {
    for (var element = document.body.lastElementChild; element; element = element.previousElementSibling) {
        if (isBlock(element))
            return element;
    }
    return null;
}

// The history line after or before another, across blocks.
function nextLine(line) {
    if (line.nextElementSibling)
        return line.nextElementSibling;
    for (var block = line.parentNode.nextElementSibling; block; block = block.nextElementSibling) {
        if (isBlock(block) && block.firstElementChild)
            return block.firstElementChild;
    }
    return null;
}

function previousLine(line) {
    if (line.previousElementSibling)
        return line.previousElementSibling;
    for (var block = line.parentNode.previousElementSibling; block; block = block.previousElementSibling) {
        if (isBlock(block) && block.lastElementChild)
            return block.lastElementChild;
    }
    return null;
}

// A block left empty goes with its last line.
function removeLine(line) {
    var block = line.parentNode;
    block.removeChild(line);
    if (isBlock(block) && !block.firstElementChild)
        block.parentNode.removeChild(block);
}

// ---------------------------------------------------------------- scroll correction

// Keeps the visible content in place after an element changed height; oldH is the scroll
// height from before the change.
function correctScroll(element, oldH) {
    var newH = getScrollHeight();
    if (newH === oldH)
        return;
    if (wasScrollAtEnd) {
        scrollToEnd();
        return;
    }
    if (!element || !element.getBoundingClientRect)
        return;
    var top = element.getBoundingClientRect().top;
    if (top >= getClientHeight())
        return;
    if (top < 0) {
        setScrollTop(getScrollTop() + newH - oldH);
        return;
    }
    var selection = window.getSelection();
    if (selection && selection.type === "Range" && selection.anchorNode) {
        var anchor = selection.anchorNode;
        var selected = anchor.previousElementSibling || anchor.previousSibling || anchor.parentElement;
        while (selected && selected.nodeType !== 1)
            selected = selected.previousSibling || selected.parentElement;
        if (selected && top < selected.getBoundingClientRect().bottom) {
            console.log("corretion type 2:", newH - oldH);
            setScrollTop(getScrollTop() + newH - oldH);
        }
    }
}

function showImage(image) {
    var oldH = getScrollHeight();
    image.style.display = image.hasAttribute("data-is-block") ? "inline" : "block";
    var parent = image.parentNode;
    if (parent) {
        var spinner = parent.querySelector(".lds-spinner");
        if (spinner)
            spinner.style.display = "none";
    }
    correctScroll(image, oldH);
}

function handleImageLoad(event) {
    showImage(event.target);
}

// A preview image: hidden until it has loaded.
function makePreview(src, onError) {
    var image = makeElement("img", ["class", "photo_preview"]);
    image.style.display = "none";
    image.addEventListener("load", handleImageLoad);
    if (onError)
        image.addEventListener("error", onError);
    image.setAttribute("src", src);
    return image;
}

function onImageLinkError(event) {
    var anchor = event.target.parentNode;
    if (!anchor || anchor.nodeType !== 1)
        return;
    var oldH = getScrollHeight();
    anchor.setAttribute("class", "link");
    removeChildren(anchor);
    anchor.appendChild(document.createTextNode(anchor.getAttribute("href") || ""));
    correctScroll(anchor, oldH);
}

// ---------------------------------------------------------------- text builder

function appendSticker(container, text, pack, sticker) {
    var board = bridge();
    var box = makeElement("div", ["class", "sticker"]);
    var image = makeElement("img", ["class", "sticker_image"]);
    image.addEventListener("error", function () {
        var oldH = getScrollHeight();
        if (box.parentNode)
            box.parentNode.replaceChild(document.createTextNode(text), box);
        correctScroll(container, oldH);
    });
    image.setAttribute("src", board ? String(board.getStickerPath(pack, sticker)) : "");
    if (!(image.complete && image.naturalWidth > 0)) {
        image.setAttribute("data-is-block", "");
        image.style.display = "none";
        image.addEventListener("load", handleImageLoad);
    }
    box.appendChild(image);
    container.appendChild(box);
}

// The links of a message's text: the window looks at no more than the first 15 for previews,
// and whether a message's links may show previews depends on the message alone, so the page
// asks that once per message. A text of many links then costs the bridge a few calls, not one
// or two per link.
var lastPreviewedLink = 14;
// The engine indexes every element id of the page in one table, which it regrows in one go:
// the ids of the 75,000 links of a 1 MB text held the window 70 ms at a time. Nothing asks for
// a link past the first few by its id, so a text's links past numberedLinks carry none.
var numberedLinks = 1024;

function createElementForText(container, text, id) {
    text = String(text);
    dropPendingText(container);
    var sticker = strickerRegexp.exec(text);
    if (sticker) {
        appendSticker(container, text, sticker[1], sticker[2]);
        return;
    }
    var entry = { root: container, parent: container, marker: null, slice: null, markup: "", text: text, position: 0,
                  id: id, links: true, n: 0, nextLink: undefined, nextEmoji: undefined, previews: undefined };
    // A text longer than its first slice starts in the next turn: handing a 1 MB text to the
    // page costs this one tens of ms already, and its first slice with the first load of a font
    // (CJK) as many again.
    if (text.length <= firstSlice)
        fillText(entry, { left: firstSlice });
    if (entry.position < text.length)
        queueText(entry, false);
}

// The preview source of the entry's next link, or "" for a plain link.
function linkPreview(entry, link) {
    var board = bridge();
    if (!board || entry.n > lastPreviewedLink)
        return "";
    if (entry.previews === undefined)
        entry.previews = !!board.displayLinkImage(entry.id);
    return entry.previews ? String(board.checkImage(link, entry.id, entry.n) || "") : "";
}

// The next link of the entry's text at or after its position (null when there is none left).
function nextLink(entry) {
    if (entry.nextLink === undefined || (entry.nextLink && entry.nextLink.index < entry.position)) {
        regexp.lastIndex = entry.position;
        entry.nextLink = regexp.exec(entry.text);
    }
    return entry.nextLink;
}

// ---------------------------------------------------------------- long texts

// The engine lays out a long text in one go, and a text without break opportunities or with
// combining marks costs it microseconds per character: a 1 MB message would hold the window for
// seconds. A text is therefore put in turn by turn of the event loop, in order, in place of an
// empty marker node: firstSlice worth of work in its first turn (at once for a text no longer
// than that), textSlice in each turn after. A turn costs the same however much of the text is
// in already (see openSlice), and most of it is the turn's own upkeep: in turns of 8,192 a 1 MB
// text of marks, links or emoji took 2,000 turns and 22-24 s to go in, in turns of 24,576 it
// takes 4-9 s, each turn holding a loaded desktop's window 15-30 ms. A text's first slice may
// load fonts, and is the smaller one: 24,576 characters of CJK held the window 82 ms. A
// character joining the one before it (a joiner, half of a surrogate pair) costs the engine
// about joinerCost plain ones, a combining mark about markCost (weighed at joinerCost, a slice
// of marks held the window three to four times as long as a slice of other text), a link about
// linkCost, an emoji image about emojiCost. Drawing an emoji the page has not drawn before costs
// more than a slice: at most emojiDrawSlice of them are drawn in one turn, by all texts together
// (a history page of many messages too); a text that meets one more goes on in a later turn.
var firstSlice = 8192;
var textSlice = 24576;
var joinerCost = 4;
var markCost = 32;
var linkCost = 96;
var emojiCost = 48;
var emojiDrawSlice = 2;
var pendingTexts = [];
var pendingTimer = null;

// What this turn of the event loop has used of what a turn may: its new emoji, and the page's
// font size once read. Made by the first use in a turn.
var turnState = null;

function thisTurn() {
    if (turnState === null) {
        turnState = { emojiDrawsLeft: emojiDrawSlice, pixels: 0 };
        setTimeout(function () { turnState = null; }, 0);
    }
    return turnState;
}

// Whether this turn may still draw a new emoji; counts the draw when it may.
function takeEmojiDraw() {
    var turn = thisTurn();
    if (turn.emojiDrawsLeft <= 0)
        return false;
    --turn.emojiDrawsLeft;
    return true;
}

// Characters that never join the one before them into one glyph cluster: a cut before one
// of them changes nothing on the screen.
function startsCluster(code) {
    return (code >= 0x20 && code <= 0x7e) || (code >= 0xc0 && code <= 0x24f)
        || (code >= 0x370 && code <= 0x482) || (code >= 0x48a && code <= 0x52f)
        || (code >= 0x3041 && code <= 0x3096) || (code >= 0x30a1 && code <= 0x30fa)
        || (code >= 0x4e00 && code <= 0x9fff);
}

// Combining marks: they join the character before them.
function isMark(code) {
    return (code >= 0x300 && code <= 0x36f) || (code >= 0x1ab0 && code <= 0x1aff) || (code >= 0x1dc0 && code <= 0x1dff)
        || (code >= 0x20d0 && code <= 0x20ff) || (code >= 0xfe20 && code <= 0xfe2f);
}

// Marks, joiners, the second half of a surrogate pair, and the emoji parts (skin tones, flag
// letters, tags) that belong to the character before them.
function joinsPrevious(text, i) {
    var code = text.charCodeAt(i);
    if ((code >= 0xdc00 && code <= 0xdfff) || isMark(code) || (code >= 0xfe00 && code <= 0xfe0f)
            || code === 0x200d || code === 0x200c || code === 0xdb40)
        return true;
    var low = text.charCodeAt(i + 1);
    return code === 0xd83c && ((low >= 0xdde6 && low <= 0xddff) || (low >= 0xdffb && low <= 0xdfff));
}

// What the character at i costs the engine, in plain characters.
function characterCost(text, i) {
    if (!joinsPrevious(text, i))
        return 1;
    return isMark(text.charCodeAt(i)) ? markCost : joinerCost;
}

// Where a slice that should end at about end may end: before a character that starts a
// cluster, else before one that at least does not join the previous one, else anywhere
// outside a surrogate pair.
function sliceEnd(text, end) {
    if (end >= text.length)
        return text.length;
    var limit = Math.min(text.length, end + 256);
    var i;
    for (i = end; i < limit; ++i) {
        var previous = text.charCodeAt(i - 1);
        if (startsCluster(text.charCodeAt(i)) && previous !== 0x200d && !(previous >= 0x600 && previous <= 0x605))
            return i;
    }
    for (i = end; i < limit; ++i) {
        if (!joinsPrevious(text, i) && text.charCodeAt(i - 1) !== 0x200d)
            return i;
    }
    return (text.charCodeAt(end) >= 0xdc00 && text.charCodeAt(end) <= 0xdfff) ? end + 1 : end;
}

// Puts the entry's plain text (no links in it) from its position up to stop in, as far as the
// budget pays for: text nodes, and emoji images where the page draws emoji as images.
function putPlainText(entry, stop, budget) {
    var text = entry.text;
    var i = entry.position;
    var run = i;
    var emoji = nextEmoji(entry, i, stop);
    if (emoji && !drawsEmoji())
        emoji = null;
    while (i < stop && budget.left > 0) {
        if (emoji && emoji.index === i) {
            if (run < i)
                putText(entry, text.substring(run, i));
            run = i;
            var cluster = emoji[0];
            if (!emojiImages.hasOwnProperty(cluster) && !takeEmojiDraw()) {
                budget.left = 0;
                break;
            }
            budget.left -= emojiCost;
            entry.markup += emojiMarkup(cluster);
            i += cluster.length;
            run = i;
            emoji = nextEmoji(entry, i, stop);
            continue;
        }
        // Plain characters up to the next emoji, as many as the budget pays for.
        var limit = emoji ? emoji.index : stop;
        while (i < limit && budget.left > 0)
            budget.left -= characterCost(text, i++);
        if (i < limit) {
            var end = Math.min(sliceEnd(text, i), limit);
            for (; i < end; ++i)
                budget.left -= characterCost(text, i);
        }
    }
    if (run < i)
        putText(entry, text.substring(run, i));
    entry.position = i;
}

// A text's nodes go in as markup, a slice at a time: the engine then makes them without a
// script object each. Made by script, each node left the collector an object to trace and
// finalise: a page holding a 1 MB text of links held the next window 70 ms when collected.
// The markup waits in the entry until a node made by script, or the end of the slice, puts
// it in.
var markupRange = null;

var markupEscapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;", "\r": "&#13;" };

function escapeMarkup(text) {
    return text.replace(/[&<>"\r]/g, function (character) { return markupEscapes[character]; });
}

// The markup of an element with the attributes makeElement takes, and escaped text in it.
function elementMarkup(tag, attributes, text) {
    var markup = "<" + tag;
    for (var i = 0; i < attributes.length; i += 2)
        markup += " " + attributes[i] + '="' + escapeMarkup(attributes[i + 1]) + '"';
    return text === undefined ? markup + ">" : markup + ">" + escapeMarkup(text) + "</" + tag + ">";
}

// The parser drops a NUL, which a text node keeps.
function putText(entry, text) {
    if (text.indexOf("\0") >= 0)
        insertNode(entry, document.createTextNode(text));
    else
        entry.markup += escapeMarkup(text);
}

// Where the entry's next nodes go: into the element of the slice being put in, else before the
// marker of a text not all in yet, else at the end of the parent.
function putNodes(entry, nodes) {
    if (entry.slice)
        entry.slice.appendChild(nodes);
    else if (entry.marker)
        entry.parent.insertBefore(nodes, entry.marker);
    else
        entry.parent.appendChild(nodes);
}

function flushMarkup(entry) {
    if (!entry.markup)
        return;
    if (!markupRange)
        markupRange = document.createRange();
    markupRange.selectNodeContents(entry.slice || entry.parent);
    var nodes = markupRange.createContextualFragment(entry.markup);
    entry.markup = "";
    putNodes(entry, nodes);
}

function insertNode(entry, node) {
    flushMarkup(entry);
    putNodes(entry, node);
}

// Puts in what the budget pays for of the entry's text from its position on: text, emoji and,
// in a message text, its links.
function fillText(entry, budget) {
    var text = entry.text;
    while (entry.position < text.length && budget.left > 0) {
        var link = entry.links ? nextLink(entry) : null;
        var stop = link ? link.index : text.length;
        if (entry.position < stop) {
            putPlainText(entry, stop, budget);
            continue;
        }
        var href = link[0];
        var attributes = ["href", href, "class", "link"];
        if (entry.n < numberedLinks)
            attributes.push("id", "a" + entry.id + "_" + entry.n);
        var preview = linkPreview(entry, href);
        budget.left -= linkCost;
        if (!preview && href.length <= budget.left) {
            // A plain link that fits the slice whole.
            budget.left -= href.length;
            entry.markup += elementMarkup("a", attributes, href);
            entry.position = link.index + href.length;
            ++entry.n;
            continue;
        }
        var anchor = makeElement("a", attributes);
        insertNode(entry, anchor);
        if (preview) {
            anchor.setAttribute("class", "file_link");
            anchor.appendChild(makePreview(preview, onImageLinkError));
        } else {
            var inner = { root: entry.root, parent: anchor, marker: null, slice: null, markup: "", text: href, position: 0,
                          links: false };
            fillText(inner, budget);
            if (inner.position < href.length)
                queueText(inner, entry.marker !== null);
        }
        entry.position = link.index + href.length;
        ++entry.n;
    }
    flushMarkup(entry);
}

// Puts an entry whose text is not all in yet in line for the next turns, behind a marker at
// the end of its parent; first in line when it belongs inside the entry being filled.
function queueText(entry, first) {
    entry.marker = document.createTextNode("");
    entry.parent.appendChild(entry.marker);
    if (first)
        pendingTexts.unshift(entry);
    else
        pendingTexts.push(entry);
    if (pendingTimer === null)
        pendingTimer = setTimeout(fillPendingTexts, 0);
}

// A text div that is rebuilt takes none of its old text.
function dropPendingText(root) {
    pendingTexts = pendingTexts.filter(function (entry) { return entry.root !== root; });
}

// Where a node starts on the screen, relative to the top of the view.
function nodeTop(node) {
    if (node.nodeType === 1)
        return node.getBoundingClientRect().top;
    var range = document.createRange();
    range.selectNodeContents(node);
    return range.getBoundingClientRect().top;
}

// A message text put in over several turns takes each turn's slice in a span of its own. As text
// nodes side by side, the whole text was laid out again at every turn: a turn of a 1 MB spaced
// text held the window 10 ms at first and 130 ms at the end. In spans, a turn lays out the lines
// it adds, and the text is still one to select and copy. A link cut by a slice goes on inside its
// anchor.
function openSlice(entry) {
    if (entry.parent !== entry.root)
        return;
    entry.slice = document.createElement("span");
    entry.parent.insertBefore(entry.slice, entry.marker);
}

function closeSlice(entry) {
    var slice = entry.slice;
    if (!slice)
        return;
    entry.slice = null;
    if (!slice.firstChild)
        slice.parentNode.removeChild(slice);
}

// Whether the entry is a message text none of which is in yet.
function startsText(entry) {
    return !!entry && entry.parent === entry.root && entry.position === 0;
}

function fillPendingTexts() {
    pendingTimer = null;
    var oldH = getScrollHeight();
    var first = null;
    var budget = { left: startsText(pendingTexts[0]) ? firstSlice : textSlice };
    while (pendingTexts.length > 0 && budget.left > 0) {
        var entry = pendingTexts[0];
        if (entry.marker.parentNode !== entry.parent) {
            pendingTexts.shift();
            continue;
        }
        var before = entry.marker.previousSibling;
        openSlice(entry);
        fillText(entry, budget);
        closeSlice(entry);
        first = first || (before ? before.nextSibling : entry.parent.firstChild);
        if (entry.position >= entry.text.length) {
            entry.parent.removeChild(entry.marker);
            pendingTexts.splice(pendingTexts.indexOf(entry), 1);
        }
    }
    // The text grows where it ends: only growth above the view moves what the user sees.
    var newH = getScrollHeight();
    if (first && newH !== oldH) {
        if (wasScrollAtEnd)
            scrollToEnd();
        else if (document.body.contains(first) && nodeTop(first) < 0)
            setScrollTop(getScrollTop() + newH - oldH);
    }
    // A link cut by this slice may have queued the next turn already: one turn at a time, or
    // the turns pile up and run back to back.
    if (pendingTexts.length > 0 && pendingTimer === null)
        pendingTimer = setTimeout(fillPendingTexts, 0);
}

// ---------------------------------------------------------------- emoji

// With a colour emoji font made of bitmaps (PNG in the font), the engine decodes an emoji's
// bitmap again for every measure and every paint of an emoji sequence (flags, skin tones,
// joined emoji): milliseconds each, and seconds for a screen full; and it draws a joined
// sequence (a family, a skin-toned profession, the rainbow flag) as its parts. Each emoji is
// therefore drawn once per page by the window, joined, with the text shaping of its other
// texts (the bridge's emojiImage), and every occurrence shows that image; its alt text is the
// emoji, so a copy of the selection gives the text back. Without a colour emoji font the window
// draws none and emoji stay text: they cost no more than other text then.

// An emoji: a flag (two regional indicators), a pictograph of the emoji planes, a keycap, or a
// symbol asked for in emoji presentation; then its skin tone, presentation selector or tags,
// and the emoji joined to it.
var emojiPart = "(?:\\uD83C[\\uDDE6-\\uDDFF]\\uD83C[\\uDDE6-\\uDDFF]|\\uD83C[\\uDF00-\\uDFFF]|[\\uD83D\\uD83E][\\uDC00-\\uDFFF]"
    + "|\\uD83C[\\uDC04\\uDCCF\\uDD8E\\uDD91-\\uDD9A\\uDE01-\\uDE51]"
    + "|[0-9#*]\\uFE0F?\\u20E3|[\\u00A9\\u00AE\\u203C-\\u3299]\\uFE0F)"
    + "(?:\\uFE0F|\\uD83C[\\uDFFB-\\uDFFF]|\\uDB40[\\uDC20-\\uDC7F])*";
var emojiAt = new RegExp("^" + emojiPart + "(?:\\u200D(?:" + emojiPart + "|[\\u2190-\\u2BFF]\\uFE0F?))*");
// Where an emoji may start. The engine runs the pattern above slowly over long texts (tens of
// ms for 50 KB); this one is fast, and the pattern then looks at a few characters only.
var emojiStart = /[\uD83C-\uD83E]|[#*0-9\u00A9\u00AE\u203C-\u3299](?=\uFE0F|\u20E3)/g;
var longestEmoji = 64;
var emojiImages = {};       // emoji -> the markup of the image every occurrence shows (null: it stays text)
var colourEmoji = null;     // whether the window draws emoji in colour; asked once

// Each emoji's image is drawn into a canvas of the page's own (e0, e1 and so on) that a rule
// made in advance shows in its images, and a class for each size of image sizes them. A style
// rule made for each new emoji made the engine work out the styles of the whole page and lay it
// out again: four new emoji after a 1 MB text of links held the window 2.5 s. The canvas rules
// go in emojiSlotBatch at a time, and a size's rule when the size is first met, each in a sheet
// of its own: for a new sheet the engine only looks through the page for elements of its
// classes and restyles those (9 ms for 75,000 links, once per batch or size).
var emojiSlotBatch = 256;
var emojiSlots = 0;
var emojiCanvases = 0;
var emojiSizes = {};        // an image's size and font size -> its size class

function addStyleSheet(rules) {
    var style = document.createElement("style");
    style.appendChild(document.createTextNode(rules));
    document.head.appendChild(style);
}

function addEmojiSlots() {
    var rules = "";
    for (var i = emojiSlots; i < emojiSlots + emojiSlotBatch; ++i)
        rules += "img.e" + i + " { content: -webkit-canvas(e" + i + "); }\n";
    addStyleSheet(rules);
    emojiSlots += emojiSlotBatch;
}

// The class that sizes the images drawn at a font size with the drawn image's size: in em, so
// that they follow a later change of the font size, and with their baseline on the text's. Its
// selector names that class alone: the engine looks for the elements of the classes it names.
function emojiSizeClass(drawn) {
    var image = drawn.image;
    var size = [drawn.pixels, image.width, image.height, image.baseline].join(" ");
    if (!emojiSizes.hasOwnProperty(size)) {
        var name = "s" + Object.keys(emojiSizes).length;
        var em = function (length) { return (length / drawn.pixels) + "em"; };
        addStyleSheet("img." + name + " { width: " + em(image.width) + "; height: " + em(image.height)
                      + "; vertical-align: " + em(image.baseline - image.height) + "; }");
        emojiSizes[size] = name;
    }
    return emojiSizes[size];
}

// The entry's next emoji at or after from, when it starts before stop. The match is kept: a
// text is searched once, not once per piece between its links.
function nextEmoji(entry, from, stop) {
    if (entry.nextEmoji === undefined || (entry.nextEmoji && entry.nextEmoji.index < from))
        entry.nextEmoji = findEmoji(entry.text, from);
    return (entry.nextEmoji && entry.nextEmoji.index < stop) ? entry.nextEmoji : null;
}

// The first emoji of text at or after from: its index, and the emoji as [0].
function findEmoji(text, from) {
    emojiStart.lastIndex = from;
    var candidate;
    while ((candidate = emojiStart.exec(text)) !== null) {
        var match = emojiAt.exec(text.substr(candidate.index, longestEmoji));
        if (match)
            return { index: candidate.index, 0: match[0] };
        emojiStart.lastIndex = candidate.index + 1;
    }
    return null;
}

function drawsEmoji() {
    if (colourEmoji === null) {
        // The probe loads the emoji font, the dearest draw of all: the turn draws no more.
        while (takeEmojiDraw()) {}
        colourEmoji = drawnEmoji("\uD83D\uDE00") !== null;
    }
    return colourEmoji;
}

// The page's font size in device pixels. Read once per turn: reading it brings the page's styles
// up to date.
function emojiPixelSize() {
    var turn = thisTurn();
    if (!turn.pixels) {
        var size = parseFloat(getComputedStyle(document.body).fontSize) || 16;
        turn.pixels = Math.max(8, Math.round(size * (window.devicePixelRatio || 1)));
    }
    return turn.pixels;
}

// The window's image of an emoji at the page's font size (and the screen's pixel ratio), with
// that size in pixels; null when it draws none.
function drawnEmoji(emoji) {
    var board = bridge();
    if (!board)
        return null;
    try {
        var pixels = emojiPixelSize();
        var drawn = board.emojiImage(emoji, pixels);
        return (drawn && drawn.source) ? { pixels: pixels, image: drawn } : null;
    } catch (e) {
        return null;
    }
}

// The markup of an emoji's image: its canvas's class and its size's. The canvas has the image's
// size at once, so the text is laid out once; the picture shows when it has been decoded.
function emojiTemplate(emoji) {
    if (emojiImages.hasOwnProperty(emoji))
        return emojiImages[emoji];
    var markup = null;
    var drawn = document.getCSSCanvasContext ? drawnEmoji(emoji) : null;
    if (drawn) {
        if (emojiCanvases >= emojiSlots)
            addEmojiSlots();
        var name = "e" + emojiCanvases++;
        var canvas = document.getCSSCanvasContext("2d", name, drawn.image.width, drawn.image.height);
        var picture = new Image();
        picture.addEventListener("load", function () { canvas.drawImage(picture, 0, 0); });
        picture.src = drawn.image.source;
        markup = elementMarkup("img", ["class", "emoji " + name + " " + emojiSizeClass(drawn), "alt", emoji]);
    }
    emojiImages[emoji] = markup;
    return markup;
}

function emojiMarkup(emoji) {
    return emojiTemplate(emoji) || escapeMarkup(emoji);
}

// ---------------------------------------------------------------- message elements

function messageClass(is_system, is_from_me, is_editing) {
    if (is_system)
        return "message sys";
    if (is_from_me)
        return is_editing ? "message to editing" : "message to";
    return "message from";
}

// The frame every message shares: time, status mark and the text div.
function makeMessage(className, id, datetime, status, showStatus) {
    var message = makeElement("div", ["class", className, "id", String(id)]);
    message.appendChild(makeElement("div", ["class", "time", "data-content", String(datetime)]));
    var mark = makeElement("img", ["class", "status nondraggable", "id", "s" + id]);
    setStatusMark(mark, status);
    if (!showStatus)
        mark.style.display = "none";
    message.appendChild(mark);
    return message;
}

function appendEditedMark(textDiv) {
    textDiv.appendChild(makeElement("img", ["class", "edited nondraggable", "src", "qrc:/html/img/edited.png"]));
}

function makeVoicePlayer(filePath, duration, svg) {
    var player = makeElement("div", ["class", "voice_message", "data-source", String(filePath),
                                     "data-duration", String(duration)]);
    player.appendChild(makeElement("img", ["class", "play_button", "src", "qrc:/html/img/play.png"]));
    var bar = makeElement("div", ["class", "progress", "data-duration", String(duration), "draggable", "false"]);
    // encodeURIComponent leaves apostrophes alone; they would end the url('...') early.
    var mask = "url('data:image/svg+xml;utf8," + encodeURIComponent(String(svg)).replace(/'/g, "%27") + "')";
    bar.style.webkitMaskImage = mask;
    bar.appendChild(makeElement("div", ["class", "progress_child"]));
    player.appendChild(bar);
    var time = document.createElement("div");
    time.appendChild(document.createTextNode(formatDuration(duration)));
    player.appendChild(time);
    return player;
}

function showLoader() {
    loaderElement().style.visibility = "visible";
}

function hideLoader() {
    loaderElement().style.visibility = "hidden";
}

function loaderElement() {
    var loader = document.getElementById("loader");
    if (!loader) {
        loader = makeElement("div", ["class", "loader", "id", "loader"]);
        document.body.appendChild(loader);
    }
    return loader;
}

function setDarkModeEnabled(value) {
    // The attribute, not only the sheet's flag: a sheet disabled from the start is not loaded
    // until its attribute goes.
    var sheet = document.getElementById("dark-style");
    if (!sheet)
        return;
    if (value)
        sheet.removeAttribute("disabled");
    else
        sheet.setAttribute("disabled", "");
    sheet.disabled = !value;
}

function setSearchMode(enable) {
    searchMode = !!enable;
    if (searchMode)
        wasScrollAtEnd = false;
}

function appendDateLine(datestr) {
    var line = makeElement("div", ["class", "date"]);
    var span = document.createElement("span");
    span.appendChild(document.createTextNode(String(datestr)));
    line.appendChild(span);
    currentElements.push(line);
}

function appendUserName(username, userid) {
    var name = makeElement("a", ["href", "user/" + userid, "class", "name_in_chat"]);
    name.appendChild(document.createTextNode(String(username) + ":"));
    currentElements.push(name);
}

// A long text comes in an attribute of the root element: a script literal of it cost the
// window an escape and a parse of the whole text.
function takeStagedText() {
    var root = document.documentElement;
    var text = root.getAttribute("data-staged-text");
    root.removeAttribute("data-staged-text");
    return text || "";
}

function appendTextMessage(text, datetime, status, is_from_me, id, is_system, is_editing, is_edited) {
    var message = makeMessage(messageClass(is_system, is_from_me, is_editing), id, datetime, status,
                              is_from_me && !is_system);
    var textDiv = makeElement("div", ["class", is_system ? "text system" : "text"]);
    createElementForText(textDiv, text, id);
    if (is_edited)
        appendEditedMark(textDiv);
    message.appendChild(textDiv);
    currentElements.push(message);
}

function appendFileMessage(filename, datetime, status, is_from_me, id, is_transfering,
                           progressAdditionalText, progress, errorMessage, text, fileIcon, filePath,
                           fileImage, display_voice, duration, svg, fileErrorString) {
    var message = makeMessage(is_from_me ? "message to" : "message from", id, datetime, status, is_from_me);
    var textDiv = makeElement("div", ["class", "text"]);
    var link = makeElement("a", ["class", fileErrorString ? "file_link red" : "file_link", "id", "f" + id,
                                 "href", fileHref(filePath, text)]);
    if (fileImage) {
        link.appendChild(makePreview(String(fileImage)));
    } else if (display_voice) {
        link.appendChild(makeVoicePlayer(filePath, duration, svg));
    } else {
        link.appendChild(makeElement("img", ["class", "file_icon", "src", "qrc" + fileIcon]));
        var file = makeElement("div", ["class", "file"]);
        var name = document.createElement("span");
        name.appendChild(document.createTextNode(String(filename)));
        file.appendChild(name);
        var line = makeElement("span", ["class", "f_progress"]);
        if (fileErrorString) {
            progressLine(line, fileErrorString);
        } else {
            var inner = (!is_transfering && progressAdditionalText && progress < 100)
                    ? String(progressAdditionalText) : progress + "%";
            progressLine(line, "[" + inner + "]");
        }
        file.appendChild(line);
        link.appendChild(file);
    }
    textDiv.appendChild(link);
    message.appendChild(textDiv);
    currentElements.push(message);
}

function appendMessages(scrollDown) {
    if (currentElements.length === 0)
        return;
    var fragment = document.createDocumentFragment();
    for (var i = 0; i < currentElements.length; ++i)
        fragment.appendChild(currentElements[i]);
    currentElements = [];
    var block = lastBlock();
    if (!block || block.childElementCount >= blockSize) {
        block = makeBlock();
        document.body.appendChild(block);
    }
    block.appendChild(fragment);
    if (wasScrollAtEnd || scrollDown) {
        scrollToEnd();
        wasScrollAtEnd = true;
    }
}

function prependMessages() {
    // Take the queue now: an append that runs before the deferred step must not carry an older
    // page to the bottom, nor this step take newer messages to the top.
    var elements = currentElements;
    currentElements = [];
    setTimeout(function () {
        if (elements.length === 0)
            return;
        var body = document.body;
        var oldH = getScrollHeight();
        // The old top's date and sender lines: the window queues them again after the page.
        var top = firstBlock();
        var line = top ? top.firstElementChild : null;
        while (line && !hasClass(line, "message")) {
            var next = nextLine(line);
            removeLine(line);
            line = next;
        }
        var block = makeBlock();
        for (var i = 0; i < elements.length; ++i)
            block.appendChild(elements[i]);
        body.insertBefore(block, body.firstChild);
        setScrollTop(getScrollTop() + getScrollHeight() - oldH);
    }, 0);
}

// ---------------------------------------------------------------- messages merged into the view

// Messages that came in among the shown ones go into their places, and shown ones the view no
// longer holds go, with the message at the top of the view kept where it is. The document
// changes a turn later, as a prepended page does, so that a page prepended before is in place.
var heldView = null;

function laterThisPage(work) {
    setTimeout(work, 0);
}

// The first message at least partly in view; null when none is.
function topVisibleMessage() {
    for (var block = firstBlock(); block; block = block.nextElementSibling) {
        if (!isBlock(block) || block.getBoundingClientRect().bottom <= 0)
            continue;
        for (var line = block.firstElementChild; line; line = line.nextElementSibling) {
            if (hasClass(line, "message") && line.getBoundingClientRect().bottom > 0)
                return line;
        }
    }
    return null;
}

function topVisibleMessageId() {
    var message = topVisibleMessage();
    return message ? message.id : "";
}

function holdView() {
    laterThisPage(function () {
        var message = topVisibleMessage();
        heldView = { message: message, top: message ? message.getBoundingClientRect().top : 0 };
    });
}

// The held message goes back to where it stood; when it is gone, fallbackId's goes to the top.
// A view at the end stays there.
function restoreView(fallbackId) {
    laterThisPage(function () {
        var held = heldView;
        heldView = null;
        if (wasScrollAtEnd) {
            scrollToEnd();
        } else {
            var message = held && held.message && document.body.contains(held.message) ? held.message : null;
            var top = message ? held.top : 0;
            if (!message)
                message = document.getElementById(String(fallbackId));
            if (message)
                setScrollTop(getScrollTop() + message.getBoundingClientRect().top - top);
        }
        rememberView();
    });
}

// The shown messages of these ids leave the view, with the date and sender lines no other
// message needs.
function dropMessages(ids) {
    laterThisPage(function () {
        for (var i = 0; i < ids.length; ++i)
            removeMessageFromDocument(ids[i]);
    });
}

function dropAllLines() {
    laterThisPage(function () {
        for (var block = firstBlock(); block; block = firstBlock())
            block.parentNode.removeChild(block);
    });
}

// The queued lines go in before the message beforeId, in place of its date and sender lines
// (the window queued them again at the end); else right after the message afterId; else at
// the top.
function insertMessages(beforeId, afterId) {
    var elements = currentElements;
    currentElements = [];
    laterThisPage(function () {
        if (elements.length === 0)
            return;
        var fragment = document.createDocumentFragment();
        for (var i = 0; i < elements.length; ++i)
            fragment.appendChild(elements[i]);
        var before = beforeId ? document.getElementById(String(beforeId)) : null;
        if (before) {
            var line = previousLine(before);
            while (line && !hasClass(line, "message")) {
                var previous = previousLine(line);
                removeLine(line);
                line = previous;
            }
            before.parentNode.insertBefore(fragment, before);
            return;
        }
        var after = afterId ? document.getElementById(String(afterId)) : null;
        if (after) {
            after.parentNode.insertBefore(fragment, after.nextSibling);
            return;
        }
        var block = makeBlock();
        block.appendChild(fragment);
        document.body.insertBefore(block, firstBlock() || document.body.firstChild);
    });
}

function setMessageStatus(id, status) {
    var apply = function () {
        var mark = document.getElementById("s" + id);
        if (mark)
            setStatusMark(mark, status);
        return !!mark;
    };
    if (!apply())
        setTimeout(apply, 0);
}

// Marks drawn before the text came get it too.
function setNotSentTitle(text) {
    notSentTitle = String(text);
    var marks = document.querySelectorAll("img.status");
    for (var i = 0; i < marks.length; ++i) {
        if (marks[i].getAttribute("src") === statusImages[notSentStatus])
            setStatusMark(marks[i], notSentStatus);
    }
}

function setMessageEditing(id, is_editing) {
    var message = document.getElementById(String(id));
    if (message)
        message.setAttribute("class", is_editing ? "message to editing" : "message to");
}

function setMessageEdited(id, newtext) {
    try {
        var message = document.getElementById(String(id));
        var textDiv = message.querySelector(".text");
        var oldH = getScrollHeight();
        removeChildren(textDiv);
        createElementForText(textDiv, newtext, id);
        if (!textDiv.querySelector(".edited"))
            appendEditedMark(textDiv);
        if (wasScrollAtEnd)
            scrollToEnd();
        else if (textDiv.getBoundingClientRect().top < 0)
            setScrollTop(getScrollTop() + getScrollHeight() - oldH);
    } catch (e) {
    }
}

function removeMessageFromDocument(id) {
    var message = document.getElementById(String(id));
    if (!message)
        return;
    var before = previousLine(message);
    removeLine(message);

    if (hasClass(before, "name_in_chat")) {
        var after = nextLine(before);
        if (!after || hasClass(after, "date") || hasClass(after, "name_in_chat")
                || (hasClass(after, "message") && (hasClass(after, "to") || hasClass(after, "sys")))) {
            var name = before;
            before = previousLine(name);
            removeLine(name);
        }
    }
    if (hasClass(before, "date")) {
        var following = nextLine(before);
        if (!following || hasClass(following, "date"))
            removeLine(before);
    }
}

function updateFileProgress(id, progress) {
    try {
        var link = document.getElementById("f" + id);
        link.setAttribute("class", "file_link");
        progressLine(link.querySelector(".f_progress"), "[" + progress + "%]");
    } catch (e) {
        console.log("updateFileProgress " + id + ": " + e);
    }
}

// A message whose row took a new local id keeps its place: only its ids change.
function renumberMessage(old_id, new_id) {
    var message = document.getElementById(String(old_id));
    if (!message)
        return;
    var mark = document.getElementById("s" + old_id);
    var link = document.getElementById("f" + old_id);
    message.setAttribute("id", String(new_id));
    if (mark)
        mark.setAttribute("id", "s" + new_id);
    if (link)
        link.setAttribute("id", "f" + new_id);
}

function updateFileMessageData(id, filepath, text, progress) {
    try {
        var link = document.getElementById("f" + id);
        if (filepath)
            link.setAttribute("href", fileHref(filepath, text));
        progressLine(link.querySelector(".f_progress"), "[" + progress + "%]");
    } catch (e) {
    }
}

function setVoiceMessage(id, duration, svg, filePath) {
    var link = document.getElementById("f" + id);
    if (!link)
        return;
    var oldH = getScrollHeight();
    removeChildren(link);
    link.appendChild(makeVoicePlayer(filePath, duration, svg));
    correctScroll(link, oldH);
}

function onFileError(id, message) {
    try {
        var link = document.getElementById("f" + id);
        link.setAttribute("class", "file_link red");
        progressLine(link.querySelector(".f_progress"), message);
    } catch (e) {
        console.log("onFileError " + id + ": " + e);
    }
}

function setImageForFile(id, src) {
    if (!src)
        return;
    var link = document.getElementById("f" + id);
    if (!link)
        return;
    var oldH = getScrollHeight();
    removeChildren(link);
    correctScroll(link, oldH);
    var image = makePreview(String(src));
    link.appendChild(image);
    if (image.complete && image.naturalWidth > 0)
        showImage(image);
}

function setLoaderForLink(id, number) {
    var link = document.getElementById("a" + id + "_" + number);
    if (!link)
        return;
    link.setAttribute("class", "file_link");
    var oldH = getScrollHeight();
    removeChildren(link);
    correctScroll(link, oldH);
    oldH = getScrollHeight();
    link.appendChild(makeSpinner());
    correctScroll(link, oldH);
}

function setImageForLink(id, number, src) {
    var link = document.getElementById("a" + id + "_" + number);
    if (!link)
        return;
    if (!src)
        src = "error";
    link.setAttribute("class", "file_link");
    var image = link.querySelector(".photo_preview");
    if (!image) {
        // The link text gives way to the preview; a spinner stays until the image has loaded.
        var child = link.firstChild;
        while (child) {
            var next = child.nextSibling;
            if (!hasClass(child, "lds-spinner"))
                link.removeChild(child);
            child = next;
        }
        image = makePreview(String(src), onImageLinkError);
        link.appendChild(image);
    } else {
        image.style.display = "none";
        image.setAttribute("src", String(src));
    }
    if (image.complete && image.naturalWidth > 0)
        showImage(image);
}

function selectMessage(msgId) {
    var message = document.getElementById(String(msgId));
    var textDiv = message ? message.querySelector(".text") : null;
    if (!textDiv)
        return;
    var range = document.createRange();
    range.selectNodeContents(textDiv);
    var selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
}

// ---------------------------------------------------------------- voice messages

function voiceParts(player) {
    return {
        button: player.querySelector(".play_button"),
        bar: player.querySelector(".progress"),
        fill: player.querySelector(".progress_child"),
        time: player.lastElementChild
    };
}

function setVoiceMessageProgress(player, progress) {
    var parts = voiceParts(player);
    var duration = Number(player.getAttribute("data-duration")) || 0;
    removeChildren(parts.time);
    parts.time.appendChild(document.createTextNode(formatDuration(duration * (1 - progress))));
    parts.fill.style.width = (progress * 100) + "%";
}

function voiceMessageId(player) {
    var link = player.parentNode;
    return Number(link && link.id ? link.id.substring(1) : 0);
}

function playVoiceMessage(player, pos) {
    var board = bridge();
    if (!board)
        return;
    player.setAttribute("data-started", "");
    if (board.isPlaying() && player === currentVoiceMessage) {
        board.pauseAudio();
        voiceParts(player).button.setAttribute("src", "qrc:/html/img/play.png");
        return;
    }
    if (currentVoiceMessage && currentVoiceMessage !== player)
        voiceParts(currentVoiceMessage).button.setAttribute("src", "qrc:/html/img/play.png");
    currentVoiceMessage = player;
    board.playAudio(player.getAttribute("data-source"), voiceMessageId(player), pos);
    voiceParts(player).button.setAttribute("src", "qrc:/html/img/pause.png");
    setVoiceMessageProgress(player, pos);
}

function audioProgressChangeHandler(newpos, duration) {
    if (!currentVoiceMessage)
        return;
    if (newpos >= duration) {
        voiceParts(currentVoiceMessage).button.setAttribute("src", "qrc:/html/img/play.png");
        setVoiceMessageProgress(currentVoiceMessage, 0);
    } else {
        setVoiceMessageProgress(currentVoiceMessage, duration > 0 ? newpos / duration : 0);
    }
}

function barFraction(bar, clientX) {
    var rect = bar.getBoundingClientRect();
    if (rect.width <= 0)
        return 0;
    return Math.min(1, Math.max(0, (clientX - rect.left) / rect.width));
}

function onNextMouseUp(handler) {
    var listener = function (event) {
        document.removeEventListener("mouseup", listener, true);
        handler(event);
    };
    document.addEventListener("mouseup", listener, true);
}

function startProgressDrag(player, bar) {
    var board = bridge();
    if (!board)
        return;
    preventDrag = true;
    var wasPlaying = false;
    var onMove = function (event) {
        if (!board.isStopped() && player === currentVoiceMessage) {
            if (board.isPlaying())
                wasPlaying = true;
            board.stopAudio();
        }
        setVoiceMessageProgress(player, barFraction(bar, event.clientX));
    };
    document.addEventListener("mousemove", onMove, true);
    onNextMouseUp(function (event) {
        document.removeEventListener("mousemove", onMove, true);
        preventDrag = false;
        var pos = barFraction(bar, event.clientX);
        if (wasPlaying)
            board.playAudio(player.getAttribute("data-source"), voiceMessageId(player), pos);
        else if (player === currentVoiceMessage)
            board.seekAudio(pos);
        setVoiceMessageProgress(player, pos);
    });
}

function onMouseDown(event) {
    var target = event.target;
    if (hasClass(target, "play_button")) {
        var player = target.parentNode;
        onNextMouseUp(function () {
            var parts = voiceParts(player);
            var width = parts.bar.getBoundingClientRect().width;
            playVoiceMessage(player, width > 0 ? parts.fill.getBoundingClientRect().width / width : 0);
        });
        return;
    }
    var bar = hasClass(target, "progress") ? target
            : (hasClass(target, "progress_child") ? target.parentNode : null);
    if (!bar || !hasClass(bar.parentNode, "voice_message"))
        return;
    var voice = bar.parentNode;
    if (!voice.hasAttribute("data-started")) {
        onNextMouseUp(function () { playVoiceMessage(voice, 0); });
        return;
    }
    startProgressDrag(voice, bar);
}

// ---------------------------------------------------------------- page events

function rememberView() {
    lastScrollPosition = getScrollTop();
    topVisibleElement = document.elementFromPoint(0, 1);
}

function onScroll() {
    var top = getScrollTop();
    var board = bridge();
    if (board)
        board.onScrollPositionChanged(top, lastScrollPosition, getScrollHeight() - getClientHeight());
    if (!searchMode)
        wasScrollAtEnd = (top + getClientHeight() + 30 >= getScrollHeight());
    rememberView();
}

// The view's own size: the client width shrinks when the scroll bar appears, which is no resize.
// The engine drops scroll changes made inside its resize event, so the work runs a turn later.
function onResize() {
    setTimeout(keepViewAfterResize, 0);
}

function keepViewAfterResize() {
    var width = window.innerWidth;
    var height = window.innerHeight;
    // A view at the end stays there whatever changed. The height rule below would move it off:
    // the engine does not report every scroll the page makes (lastScrollPosition is then
    // stale), and a view that grows reports its clamped position before this runs.
    if (wasScrollAtEnd && (width !== oldPageWidth || height !== oldpageHeight)) {
        scrollToEnd();
    } else if (width === oldPageWidth && height !== oldpageHeight) {
        setScrollTop(getScrollTop() + (oldpageHeight - height) + (lastScrollPosition - getScrollTop()));
    } else if (width !== oldPageWidth) {
        if (topVisibleElement && topVisibleElement !== document.body && !isBlock(topVisibleElement)
                && document.body.contains(topVisibleElement))
            setScrollTop(getScrollTop() + topVisibleElement.getBoundingClientRect().top);
    }
    oldPageWidth = width;
    oldpageHeight = height;
    rememberView();
}

oldPageWidth = window.innerWidth;
oldpageHeight = window.innerHeight;
// The page holds nothing yet: the first canvas rules cost nothing now.
addEmojiSlots();
document.addEventListener("mousedown", onMouseDown, false);
document.addEventListener("dragstart", function (event) {
    if (preventDrag)
        event.preventDefault();
}, true);
window.addEventListener("scroll", onScroll, false);
window.addEventListener("resize", onResize, false);
