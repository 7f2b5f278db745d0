(function () {
    'use strict';

    const PIN_KEY = 'zent_pin';
    const THEME_KEY = 'zent_theme';
    const TOAST_MS = 3500;
    const LOCKOUT_MESSAGE = 'Too many failed PIN attempts. Try again later.';

    // The text preview fetches at most this much, so that a huge log or a binary file
    // cannot freeze the page.
    const TEXT_PREVIEW_LIMIT = 1024 * 1024;

    const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

    const MEDIA_EXTENSIONS = [
        '.png', '.jpg', '.jpeg', '.gif', '.webp', '.mp4', '.webm', '.mp3', '.wav', '.ogg', '.pdf'
    ];

    const PREVIEW_KINDS = {
        png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image', svg: 'image',
        mp4: 'video', webm: 'video',
        mp3: 'audio', wav: 'audio', ogg: 'audio',
        pdf: 'pdf'
    };

    const SVG_OPEN = '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
        'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"';

    const GLYPHS = {
        folder: SVG_OPEN + ' width="24" height="24"><path d="M22 19a2 2 0 0 1-2 2H4a2 2 0 0 ' +
            '1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z"/></svg>',
        file: SVG_OPEN + ' width="24" height="24"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 ' +
            '2 2h12a2 2 0 0 0 2-2V8z"/><polyline points="14 2 14 8 20 8"/></svg>',
        download: SVG_OPEN + ' width="14" height="14"><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 ' +
            '0 1-2-2v-4"/><polyline points="7 10 12 15 17 10"/><line x1="12" y1="15" x2="12" ' +
            'y2="3"/></svg>'
    };

    const ELEMENT_IDS = [
        'networkBadge', 'networkIpText', 'qrBtn', 'themeToggle', 'breadcrumbs', 'searchInput',
        'viewGrid', 'viewList', 'uploadBtn', 'uploadInput', 'uploadProgress', 'uploadProgressFill',
        'uploadProgressText', 'dropZone', 'itemContainer', 'emptyState', 'previewModal',
        'previewTitle', 'previewDownloadBtn', 'closePreviewBtn', 'previewBody', 'qrModal',
        'qrImage', 'qrUrlBox', 'closeQrBtn', 'pinModal', 'pinForm', 'pinInput', 'pinError',
        'toastContainer'
    ];

    function readStored(key) {
        try {
            return window.localStorage.getItem(key) || '';
        } catch (err) {
            return '';
        }
    }

    function writeStored(key, value) {
        try {
            window.localStorage.setItem(key, value);
        } catch (err) {
            // Storage can be switched off; the value then lasts until the page is left.
        }
    }

    const state = {
        currentShareId: null,
        currentSubpath: '',
        currentShareName: '',
        shares: [],
        items: [],
        viewMode: 'grid',
        searchQuery: '',
        serverURL: '',
        hasPIN: false,
        pin: readStored(PIN_KEY)
    };

    const elements = {};
    ELEMENT_IDS.forEach(function (id) {
        elements[id] = document.getElementById(id);
    });

    // Uploads in flight, for the progress bar: each holds its bytes sent and its total.
    const uploads = new Set();

    // Counts previews, so that a slow text reply cannot fill a newer preview.
    let previewSerial = 0;

    document.addEventListener('DOMContentLoaded', function () {
        initTheme();
        bindEvents();
        loadStatus();
        loadShares();
    });

    // fetch sends a header value as Latin-1 bytes (and refuses other characters) while the
    // server reads the PIN as UTF-8: a PIN beyond printable ASCII travels in the URL alone.
    function pinFitsHeader() {
        return /^[\x20-\x7e]*$/.test(state.pin);
    }

    function getHeaders(extra) {
        const headers = Object.assign({}, extra || {});
        if (state.pin && pinFitsHeader()) {
            headers['X-PIN'] = state.pin;
        }
        return headers;
    }

    function pinQuery() {
        return state.pin ? '&pin=' + encodeURIComponent(state.pin) : '';
    }

    // For the requests that normally carry the PIN in X-PIN only.
    function headerlessPinQuery(separator) {
        return state.pin && !pinFitsHeader() ?
            separator + 'pin=' + encodeURIComponent(state.pin) : '';
    }

    function initTheme() {
        const theme = readStored(THEME_KEY) || 'dark';
        document.documentElement.setAttribute('data-theme', theme);
    }

    function toggleTheme() {
        const current = document.documentElement.getAttribute('data-theme');
        const next = current === 'dark' ? 'light' : 'dark';
        document.documentElement.setAttribute('data-theme', next);
        writeStored(THEME_KEY, next);
    }

    function bindEvents() {
        elements.themeToggle.addEventListener('click', toggleTheme);
        elements.networkBadge.addEventListener('click', copyServerURL);
        elements.qrBtn.addEventListener('click', showQrModal);
        elements.closeQrBtn.addEventListener('click', function () {
            hideModal(elements.qrModal);
        });
        elements.qrModal.querySelector('.modal-backdrop').addEventListener('click', function () {
            hideModal(elements.qrModal);
        });
        elements.closePreviewBtn.addEventListener('click', closePreview);
        elements.previewModal.querySelector('.modal-backdrop').addEventListener('click',
            closePreview);
        elements.pinForm.addEventListener('submit', submitPIN);
        elements.viewGrid.addEventListener('click', function () {
            setViewMode('grid');
        });
        elements.viewList.addEventListener('click', function () {
            setViewMode('list');
        });
        elements.searchInput.addEventListener('input', function () {
            state.searchQuery = elements.searchInput.value.toLowerCase().trim();
            renderItems();
        });
        window.addEventListener('dragover', function (event) {
            event.preventDefault();
            if (state.currentShareId !== null) {
                elements.dropZone.classList.remove('hidden');
            }
        });
        elements.dropZone.addEventListener('dragleave', function () {
            elements.dropZone.classList.add('hidden');
        });
        elements.dropZone.addEventListener('drop', function (event) {
            event.preventDefault();
            elements.dropZone.classList.add('hidden');
            const files = event.dataTransfer ? event.dataTransfer.files : null;
            if (state.currentShareId !== null && files && files.length > 0) {
                handleFileUpload(files);
            }
        });
        elements.uploadBtn.addEventListener('click', function () {
            elements.uploadInput.click();
        });
        elements.uploadInput.addEventListener('change', function () {
            const files = Array.from(elements.uploadInput.files || []);
            elements.uploadInput.value = '';
            if (state.currentShareId !== null && files.length > 0) {
                handleFileUpload(files);
            }
        });
    }

    async function loadStatus() {
        try {
            const response = await fetch('/api/status', { headers: getHeaders() });
            const data = await response.json();
            state.serverURL = data.server_url || '';
            state.hasPIN = data.has_pin === true;
            elements.networkIpText.textContent = state.serverURL;
            if (state.hasPIN && !state.pin) {
                showModal(elements.pinModal);
            }
        } catch (err) {
            elements.networkIpText.textContent = 'Offline';
        }
    }

    function copyServerURL() {
        if (!state.serverURL) {
            return;
        }
        copyText(state.serverURL);
        showToast(`Copied ${state.serverURL} to clipboard!`);
    }

    // The asynchronous clipboard exists only on secure origins (HTTPS, loopback); a phone
    // on a plain-HTTP LAN address gets the older selection-based copy instead.
    function copyText(text) {
        if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
            navigator.clipboard.writeText(text).catch(function () {
                copyWithTextArea(text);
            });
            return;
        }
        copyWithTextArea(text);
    }

    function copyWithTextArea(text) {
        const area = document.createElement('textarea');
        area.value = text;
        area.setAttribute('readonly', '');
        area.style.position = 'fixed';
        area.style.top = '0';
        area.style.left = '-9999px';
        area.style.opacity = '0';
        document.body.appendChild(area);
        area.select();
        try {
            document.execCommand('copy');
        } catch (err) {
            // Nothing more can be done; the toast has told the user what was meant.
        }
        document.body.removeChild(area);
    }

    function showQrModal() {
        elements.qrImage.src = '/api/qrcode?t=' + Date.now() + pinQuery();
        elements.qrUrlBox.textContent = state.serverURL || window.location.href;
        showModal(elements.qrModal);
    }

    function showModal(modal) {
        modal.classList.remove('hidden');
    }

    function hideModal(modal) {
        modal.classList.add('hidden');
    }

    function submitPIN(event) {
        event.preventDefault();
        const value = elements.pinInput.value.trim();
        if (!value) {
            return;
        }
        state.pin = value;
        writeStored(PIN_KEY, value);
        elements.pinError.classList.add('hidden');
        hideModal(elements.pinModal);
        loadShares();
    }

    function showToast(message, kind) {
        const toast = document.createElement('div');
        toast.className = kind === 'error' ? 'toast toast-error' : 'toast';
        toast.textContent = message;
        elements.toastContainer.appendChild(toast);
        setTimeout(function () {
            toast.remove();
        }, TOAST_MS);
    }

    function escapeHtml(text) {
        if (text === undefined || text === null) {
            return '';
        }
        return String(text)
            .replace(/&/g, '&amp;')
            .replace(/</g, '&lt;')
            .replace(/>/g, '&gt;')
            .replace(/"/g, '&quot;');
    }

    async function loadShares() {
        state.currentShareId = null;
        state.currentSubpath = '';
        state.currentShareName = '';
        updateBreadcrumbs();
        updateUploadButton();
        try {
            const response = await fetch('/api/shares' + headerlessPinQuery('?'),
                { headers: getHeaders() });
            if (response.status === 401) {
                elements.pinError.classList.remove('hidden');
                showModal(elements.pinModal);
                return;
            }
            if (response.status === 429) {
                showToast(LOCKOUT_MESSAGE, 'error');
                return;
            }
            const data = await response.json();
            state.shares = Array.isArray(data) ? data : [];
            renderShares();
        } catch (err) {
            showToast('Failed to load shared items', 'error');
        }
    }

    async function browseDirectory(shareId, subpath) {
        subpath = subpath || '';
        state.currentShareId = shareId;
        state.currentSubpath = subpath;
        updateUploadButton();
        try {
            const url = '/api/browse?share_id=' + encodeURIComponent(shareId) +
                '&subpath=' + encodeURIComponent(subpath) + headerlessPinQuery('&');
            const response = await fetch(url, { headers: getHeaders() });
            if (response.status === 401) {
                showModal(elements.pinModal);
                return;
            }
            if (response.status === 429) {
                showToast(LOCKOUT_MESSAGE, 'error');
                return;
            }
            if (!response.ok) {
                const errText = (await response.text()).trim();
                showToast(`Error: ${errText}`, 'error');
                return;
            }
            const data = await response.json();
            state.currentShareName = data.share && data.share.name ? data.share.name : '';
            state.items = Array.isArray(data.items) ? data.items : [];
            updateBreadcrumbs();
            renderItems();
        } catch (err) {
            showToast('Failed to browse folder', 'error');
        }
    }

    function updateUploadButton() {
        elements.uploadBtn.classList.toggle('hidden', state.currentShareId === null);
    }

    function addTrailLink(text, onClick) {
        const link = document.createElement('a');
        link.className = 'breadcrumb-item';
        link.href = '#';
        link.textContent = text;
        link.addEventListener('click', function (event) {
            event.preventDefault();
            onClick();
        });
        elements.breadcrumbs.appendChild(link);
    }

    function addTrailSeparator() {
        const separator = document.createElement('span');
        separator.className = 'breadcrumb-separator';
        separator.textContent = '/';
        elements.breadcrumbs.appendChild(separator);
    }

    function updateBreadcrumbs() {
        elements.breadcrumbs.textContent = '';
        addTrailLink('Root Shares', loadShares);
        if (state.currentShareId === null) {
            return;
        }
        const shareId = state.currentShareId;
        addTrailSeparator();
        addTrailLink(state.currentShareName, function () {
            browseDirectory(shareId, '');
        });
        const pieces = state.currentSubpath.split('/').filter(function (piece) {
            return piece !== '';
        });
        pieces.forEach(function (piece, index) {
            const target = pieces.slice(0, index + 1).join('/');
            addTrailSeparator();
            addTrailLink(piece, function () {
                browseDirectory(shareId, target);
            });
        });
    }

    function prepareContainer(count) {
        elements.itemContainer.className = state.viewMode === 'list' ? 'item-list' : 'item-grid';
        elements.itemContainer.textContent = '';
        elements.emptyState.classList.toggle('hidden', count > 0);
    }

    function matchesSearch(entry) {
        return String(entry.name || '').toLowerCase().includes(state.searchQuery);
    }

    // Builds one card; every text from the server is escaped before it enters the markup.
    function createCard(options) {
        const card = document.createElement('div');
        card.className = 'item-card';
        card.innerHTML =
            '<div class="item-left">' +
                `<div class="item-icon ${options.tint}">${options.glyph}</div>` +
                '<div class="item-details">' +
                    `<div class="item-title" title="${escapeHtml(options.name)}">` +
                        `${escapeHtml(options.name)}</div>` +
                    '<div class="item-meta">' +
                        `<span>${escapeHtml(options.meta)}</span>` +
                        `<span>${escapeHtml(options.detail)}</span>` +
                    '</div>' +
                '</div>' +
            '</div>' +
            `<div class="item-actions">${options.actions}</div>`;
        card.addEventListener('click', options.onOpen);
        card.querySelector('.item-actions').addEventListener('click', function (event) {
            event.stopPropagation();
        });
        return card;
    }

    function actionLink(href, word, tooltip, glyph) {
        return `<a class="btn-xs" href="${escapeHtml(href)}" title="${tooltip}">` +
            `${glyph || ''}${word}</a>`;
    }

    function renderShares() {
        const shown = state.shares.filter(matchesSearch);
        prepareContainer(shown.length);
        shown.forEach(function (share) {
            const target = 'share_id=' + share.id + pinQuery();
            const actions = (share.is_dir ?
                actionLink('/api/zip?' + target, 'ZIP', 'Download ZIP', GLYPHS.download) :
                actionLink('/api/download?' + target, 'Download', 'Download File',
                    GLYPHS.download)) +
                '<button class="btn-xs btn-danger-xs unshare-btn" title="Unshare">Unshare</button>';
            const card = createCard({
                tint: share.is_dir ? 'folder' : 'file',
                glyph: share.is_dir ? GLYPHS.folder : GLYPHS.file,
                name: share.name,
                meta: share.is_dir ? 'Folder' : formatSize(share.size),
                detail: 'Shared Root',
                actions: actions,
                onOpen: function () {
                    if (share.is_dir) {
                        browseDirectory(share.id, '');
                    } else {
                        openPreview(share.id, '', share.name);
                    }
                }
            });
            card.querySelector('.unshare-btn').addEventListener('click', function (event) {
                event.stopPropagation();
                unsharePath(share.path);
            });
            elements.itemContainer.appendChild(card);
        });
    }

    function renderItems() {
        if (state.currentShareId === null) {
            renderShares();
            return;
        }
        const shareId = state.currentShareId;
        const shown = state.items.filter(matchesSearch);
        prepareContainer(shown.length);
        shown.forEach(function (item) {
            const target = 'share_id=' + shareId + '&subpath=' +
                encodeURIComponent(item.path || '') + pinQuery();
            const isMedia = MEDIA_EXTENSIONS.includes(String(item.ext || '').toLowerCase());
            const card = createCard({
                tint: item.is_dir ? 'folder' : (isMedia ? 'media' : 'file'),
                glyph: item.is_dir ? GLYPHS.folder : GLYPHS.file,
                name: item.name,
                meta: item.is_dir ? 'Folder' : formatSize(item.size),
                detail: formatDate(item.mod_time),
                actions: item.is_dir ?
                    actionLink('/api/zip?' + target, 'ZIP', 'Download Folder ZIP') :
                    actionLink('/api/download?' + target, 'Download', 'Download File'),
                onOpen: function () {
                    if (item.is_dir) {
                        browseDirectory(shareId, item.path);
                    } else {
                        openPreview(shareId, item.path, item.name);
                    }
                }
            });
            elements.itemContainer.appendChild(card);
        });
    }

    function setViewMode(mode) {
        state.viewMode = mode;
        elements.viewGrid.classList.toggle('active', mode === 'grid');
        elements.viewList.classList.toggle('active', mode === 'list');
        renderItems();
    }

    function formatSize(bytes) {
        if (!bytes || bytes <= 0) {
            return '0 B';
        }
        // Sizes from 1024^5 on (and those just below whose logarithm already rounds to 5)
        // stay in the largest unit.
        const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)),
            SIZE_UNITS.length - 1);
        const value = parseFloat((bytes / Math.pow(1024, index)).toFixed(1));
        return value + ' ' + SIZE_UNITS[index];
    }

    function formatDate(text) {
        const date = new Date(text);
        return isNaN(date.getTime()) ? '' : date.toLocaleDateString();
    }

    function extensionOf(name) {
        const dot = name.lastIndexOf('.');
        if (dot <= 0 || dot === name.length - 1) {
            return '';
        }
        return name.slice(dot + 1).toLowerCase();
    }

    function openPreview(shareId, subpath, name) {
        previewSerial += 1;
        const serial = previewSerial;
        stopPlayback();
        elements.previewTitle.textContent = name;
        const query = 'share_id=' + shareId + '&subpath=' + encodeURIComponent(subpath || '') +
            pinQuery();
        elements.previewDownloadBtn.href = '/api/download?' + query;
        elements.previewBody.innerHTML = '<p>Loading preview...</p>';
        const previewURL = '/api/preview?' + query;
        const kind = PREVIEW_KINDS[extensionOf(String(name || ''))] || 'text';
        showModal(elements.previewModal);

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
            loadTextPreview(previewURL, serial);
        }
    }

    async function loadTextPreview(url, serial) {
        let text;
        let note = '';
        try {
            const response = await fetch(url, {
                headers: getHeaders({ Range: 'bytes=0-' + (TEXT_PREVIEW_LIMIT - 1) })
            });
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

    function closePreview() {
        stopPlayback();
        hideModal(elements.previewModal);
    }

    function handleFileUpload(files) {
        const list = Array.from(files);
        const shareId = state.currentShareId;
        const subpath = state.currentSubpath;
        const formData = new FormData();
        let totalBytes = 0;
        list.forEach(function (file) {
            formData.append('files', file, file.name);
            totalBytes += file.size;
        });
        showToast(`Uploading ${list.length} file(s)...`);

        const progress = { loaded: 0, total: totalBytes };
        uploads.add(progress);
        renderUploadProgress();

        const xhr = new XMLHttpRequest();
        xhr.open('POST', '/api/upload?share_id=' + shareId + '&subpath=' +
            encodeURIComponent(subpath) + pinQuery());
        const headers = getHeaders();
        Object.keys(headers).forEach(function (name) {
            xhr.setRequestHeader(name, headers[name]);
        });
        xhr.upload.addEventListener('progress', function (event) {
            progress.loaded = event.loaded;
            if (event.lengthComputable) {
                progress.total = event.total;
            }
            renderUploadProgress();
        });
        xhr.addEventListener('load', function () {
            finishUpload(progress);
            if (xhr.status >= 200 && xhr.status <= 299) {
                showToast('Files uploaded successfully!');
                browseDirectory(shareId, subpath);
            } else if (xhr.status === 429) {
                showToast(LOCKOUT_MESSAGE, 'error');
            } else {
                showToast('Upload failed', 'error');
            }
        });
        ['error', 'abort', 'timeout'].forEach(function (type) {
            xhr.addEventListener(type, function () {
                finishUpload(progress);
                showToast('Upload failed', 'error');
            });
        });
        xhr.send(formData);
    }

    function finishUpload(progress) {
        uploads.delete(progress);
        renderUploadProgress();
    }

    function renderUploadProgress() {
        if (uploads.size === 0) {
            elements.uploadProgress.classList.add('hidden');
            return;
        }
        let loaded = 0;
        let total = 0;
        uploads.forEach(function (progress) {
            loaded += progress.loaded;
            total += progress.total;
        });
        const percent = total > 0 ? Math.min(100, Math.floor(loaded * 100 / total)) : 0;
        elements.uploadProgressFill.style.width = percent + '%';
        elements.uploadProgress.setAttribute('aria-valuenow', String(percent));
        elements.uploadProgressText.textContent =
            `Uploading: ${formatSize(loaded)} of ${formatSize(total)} (${percent}%)`;
        elements.uploadProgress.classList.remove('hidden');
    }

    async function unsharePath(path) {
        try {
            const response = await fetch('/api/unshare' + headerlessPinQuery('?'), {
                method: 'POST',
                headers: getHeaders({ 'Content-Type': 'application/json' }),
                body: JSON.stringify({ path: path })
            });
            if (response.ok) {
                showToast('Unshared item');
                loadShares();
            } else if (response.status === 429) {
                showToast(LOCKOUT_MESSAGE, 'error');
            } else {
                showToast('Failed to unshare item', 'error');
            }
        } catch (err) {
            showToast('Failed to unshare item', 'error');
        }
    }
})();
