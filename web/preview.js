// The preview dialog: images, video, audio and PDF in their own elements, anything else
// as text, of which at most the first 1 MiB is fetched.

import { apiURL, placeParams, request } from './api.js';
import { hideModal, showModal } from './dialogs.js';
import { elements, escapeHtml, extensionOf, formatSize } from './ui.js';

// The text preview fetches at most this much, so that a huge log or a binary file
// cannot freeze the page.
const TEXT_PREVIEW_LIMIT = 1024 * 1024;

const PREVIEW_KINDS = {
    png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image', svg: 'image',
    mp4: 'video', webm: 'video',
    mp3: 'audio', wav: 'audio', ogg: 'audio',
    pdf: 'pdf'
};

// Counts previews, so that a slow text reply cannot fill a newer preview.
let previewSerial = 0;

export function openPreview(shareId, subpath, name) {
    previewSerial += 1;
    const serial = previewSerial;
    stopPlayback();
    elements.previewTitle.textContent = name;
    const params = placeParams(shareId, subpath || '');
    elements.previewDownloadBtn.href = apiURL('/api/download', params, true);
    elements.previewBody.innerHTML = '<p>Loading preview...</p>';
    const previewURL = apiURL('/api/preview', params, true);
    const kind = PREVIEW_KINDS[extensionOf(name)] || 'text';
    showModal(elements.previewModal, closePreview);

    const source = escapeHtml(previewURL);
    if (kind === 'image') {
        elements.previewBody.innerHTML = `<img src="${source}" alt="${escapeHtml(name)}">`;
    } else if (kind === 'video') {
        elements.previewBody.innerHTML = `<video src="${source}" controls autoplay></video>`;
    } else if (kind === 'audio') {
        elements.previewBody.innerHTML = `<audio src="${source}" controls autoplay></audio>`;
    } else if (kind === 'pdf') {
        elements.previewBody.innerHTML =
            `<iframe src="${source}" title="${escapeHtml(name)}"></iframe>`;
    } else {
        loadTextPreview(params, serial);
    }
}

async function loadTextPreview(params, serial) {
    let text;
    let note = '';
    try {
        const response = await request('/api/preview', params,
            { headers: { Range: 'bytes=0-' + (TEXT_PREVIEW_LIMIT - 1) } }, { pinInURL: true });
        if (response.status === 416) {
            // An empty file has no first byte to send.
            text = '';
        } else {
            const result = await readTextLimited(response, TEXT_PREVIEW_LIMIT);
            text = result.text;
            const range = /\/(\d+)\s*$/.exec(response.headers.get('Content-Range') || '');
            const total = range ? Number(range[1]) : 0;
            if (result.cut || total > TEXT_PREVIEW_LIMIT) {
                note = total > TEXT_PREVIEW_LIMIT ?
                    `Showing the first 1 MB of ${formatSize(total)}. ` +
                        'Download the file to see the rest.' :
                    'Showing the first 1 MB. Download the file to see the rest.';
            }
        }
    } catch (err) {
        if (serial === previewSerial) {
            elements.previewBody.innerHTML = '<p>Unable to preview text content.</p>';
        }
        return;
    }
    if (serial !== previewSerial) {
        return;
    }
    elements.previewBody.innerHTML =
        (note ? `<p class="preview-note">${escapeHtml(note)}</p>` : '') +
        `<pre>${escapeHtml(text)}</pre>`;
}

// Reads at most limit bytes of the body as UTF-8; a server that ignores the Range
// header is cut off here instead.
async function readTextLimited(response, limit) {
    if (!response.body || typeof response.body.getReader !== 'function') {
        const whole = await response.text();
        return { text: whole, cut: false };
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let received = 0;
    let text = '';
    for (;;) {
        const chunk = await reader.read();
        if (chunk.done) {
            text += decoder.decode();
            return { text: text, cut: false };
        }
        const room = limit - received;
        if (chunk.value.length > room) {
            text += decoder.decode(chunk.value.subarray(0, room), { stream: true });
            reader.cancel().catch(function () {});
            return { text: text, cut: true };
        }
        received += chunk.value.length;
        text += decoder.decode(chunk.value, { stream: true });
    }
}

function stopPlayback() {
    elements.previewBody.querySelectorAll('video, audio').forEach(function (media) {
        media.pause();
    });
}

export function closePreview() {
    stopPlayback();
    hideModal(elements.previewModal);
}
