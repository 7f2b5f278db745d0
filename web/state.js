// The page's one state record: where the user is and what is on screen.

export const state = {
    // The folder on screen: null share means the list of shares.
    currentShareId: null,
    currentSubpath: '',
    currentShareName: '',
    shares: [],
    viewMode: 'grid',
    searchQuery: '',
    serverURL: '',
    // The server's name on the network ("http://pc.local:8080"), when it announces one.
    localURL: '',
    hasPIN: false
};
