// The stand-in's identity library. It offers the calls the login page makes on the identity
// provider's web library (firebase.initializeApp, firebase.auth, the provider ids and
// firebaseui.auth.AuthUI) and shows a plain e-mail sign-in form backed by the stand-in's identity
// and token services. An unknown e-mail address gets a new account.
//
// For tests, "#standin-email=...&standin-password=..." in the page's address fills the form and
// submits it.
(function () {
  'use strict';
  const service = new URL(document.currentScript.src).origin;
  let config = null;

  function withKey(path) {
    return service + path + '?key=' + encodeURIComponent((config && config.apiKey) || '');
  }

  // The service's error text ("EMAIL_NOT_FOUND", ...) becomes the error's code.
  async function post(path, body, type) {
    const response = await fetch(withKey(path), {
      method: 'POST',
      headers: { 'Content-Type': type || 'application/json' },
      body: body,
    });
    const data = await response.json().catch(function () { return {}; });
    if (!response.ok) {
      const text = (data.error && data.error.message) || ('HTTP ' + response.status);
      const error = new Error(text);
      error.code = text.split(' ')[0];
      throw error;
    }
    return data;
  }

  function makeUser(reply) {
    let idToken = reply.idToken;
    return {
      uid: reply.localId,
      email: reply.email,
      refreshToken: reply.refreshToken || null,
      getIdToken: function (forceRefresh) {
        if (!forceRefresh) return Promise.resolve(idToken);
        const form = 'grant_type=refresh_token&refresh_token=' + encodeURIComponent(this.refreshToken || '');
        return post('/securetoken/v1/token', form, 'application/x-www-form-urlencoded').then(function (data) {
          idToken = data.id_token;
          return idToken;
        });
      },
    };
  }

  const auth = { currentUser: null };
  function authFunction() {
    if (!config) throw new Error('initializeApp has not been called.');
    return auth;
  }
  authFunction.GithubAuthProvider = { PROVIDER_ID: 'github.com' };
  authFunction.GoogleAuthProvider = { PROVIDER_ID: 'google.com' };
  authFunction.EmailAuthProvider = { PROVIDER_ID: 'password' };

  window.firebase = {
    initializeApp: function (options) {
      config = options;
      return { options: options };
    },
    auth: authFunction,
  };

  async function signInOrCreate(email, password) {
    const body = JSON.stringify({ email: email, password: password, returnSecureToken: true });
    try {
      return { reply: await post('/identity/v1/accounts:signInWithPassword', body), isNewUser: false };
    } catch (error) {
      if (error.code !== 'EMAIL_NOT_FOUND') throw error;
    }
    return { reply: await post('/identity/v1/accounts:signUp', body), isNewUser: true };
  }

  const messages = {
    INVALID_PASSWORD: 'Wrong password for this e-mail address.',
    INVALID_EMAIL: 'That is not a valid e-mail address.',
    WEAK_PASSWORD: 'The password needs at least 6 characters.',
  };

  function element(tag, properties, style) {
    const node = document.createElement(tag);
    Object.assign(node, properties || {});
    Object.assign(node.style, style || {});
    return node;
  }

  function renderForm(container, uiConfig) {
    const callbacks = (uiConfig && uiConfig.callbacks) || {};
    const fieldStyle = { display: 'block', width: '100%', boxSizing: 'border-box', margin: '4px 0 12px',
                         padding: '8px', fontSize: '15px' };
    const form = element('form', { id: 'standin-signin-form' });
    const email = element('input', { type: 'email', id: 'standin-email', name: 'email', required: true,
                                     autocomplete: 'email' }, fieldStyle);
    const password = element('input', { type: 'password', id: 'standin-password', name: 'password',
                                        required: true, autocomplete: 'current-password' }, fieldStyle);
    const button = element('button', { type: 'submit', textContent: 'Sign in with e-mail' },
                           { width: '100%', padding: '10px', background: '#3c4043', color: 'white',
                             border: 'none', borderRadius: '4px', fontSize: '15px', cursor: 'pointer' });
    const problem = element('div', { id: 'standin-problem' }, { color: '#d9534f', marginTop: '10px' });
    const note = element('p', { textContent: 'Local stand-in: an e-mail address it does not know yet gets a new account.' },
                         { color: '#666', fontSize: '13px', marginTop: '0' });
    form.append(note, element('label', { textContent: 'E-mail', htmlFor: 'standin-email' }), email,
                element('label', { textContent: 'Password', htmlFor: 'standin-password' }), password, button, problem);
    container.replaceChildren(form);

    form.addEventListener('submit', function (event) {
      event.preventDefault();
      problem.textContent = '';
      button.disabled = true;
      signInOrCreate(email.value.trim(), password.value).then(function (result) {
        const user = makeUser(result.reply);
        auth.currentUser = user;
        if (callbacks.signInSuccessWithAuthResult) {
          callbacks.signInSuccessWithAuthResult({
            user: user,
            additionalUserInfo: { isNewUser: result.isNewUser, providerId: 'password' },
            operationType: 'signIn',
          });
        }
      }, function (error) {
        button.disabled = false;
        if (messages[error.code]) {
          problem.textContent = messages[error.code];
        } else if (callbacks.signInFailure) {
          callbacks.signInFailure({ code: 'auth/internal-error', message: error.message });
        } else {
          problem.textContent = error.message;
        }
      });
    });

    if (callbacks.uiShown) callbacks.uiShown();

    const wanted = new URLSearchParams(window.location.hash.slice(1));
    if (wanted.has('standin-email') && wanted.has('standin-password')) {
      email.value = wanted.get('standin-email');
      password.value = wanted.get('standin-password');
      form.requestSubmit();
    }
  }

  let instance = null;
  function AuthUI() {
    instance = this;
  }
  AuthUI.getInstance = function () { return instance; };
  AuthUI.prototype.start = function (selector, uiConfig) {
    const container = typeof selector === 'string' ? document.querySelector(selector) : selector;
    if (!container) throw new Error('No element for the sign-in form: ' + selector);
    renderForm(container, uiConfig);
  };

  window.firebaseui = { auth: { AuthUI: AuthUI, CredentialHelper: { GOOGLE_YOLO: 'googleyolo', NONE: 'none' } } };
})();
