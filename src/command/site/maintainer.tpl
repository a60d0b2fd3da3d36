{{%AUTOESCAPE context="HTML"}}{{>HEAD}}
<h1>{{NAME}}</h1>
{{#HANDLES}}<p>Handles: {{#HANDLE}}<code>{{TEXT}}</code> {{/HANDLE}}</p>{{/HANDLES}}
{{#NO_HANDLES}}<p class="muted">{{NOTE}}</p>{{/NO_HANDLES}}
{{#PACKAGES}}<p>Packages: {{#PACKAGE}}{{#LINKED}}<a href="{{URL}}">{{NAME}}</a>{{/LINKED}}{{#PLAIN}}{{NAME}}{{/PLAIN}}{{#PACKAGE_separator}}, {{/PACKAGE_separator}}{{/PACKAGE}}</p>{{/PACKAGES}}

<h2>Entries</h2>
{{#NO_ENTRIES}}<p>No generated entries: none of these packages is disabled or skipped.</p>{{/NO_ENTRIES}}
{{#HAS_ENTRIES}}<table>
<thead><tr><th scope="col">Package</th><th scope="col">Component</th><th scope="col">Tried</th><th scope="col">Reason</th><th scope="col">Root causes</th></tr></thead>
<tbody>
{{#ENTRY}}<tr><td><a href="{{URL}}">{{PACKAGE}}</a></td><td>{{COMPONENT}}</td><td>{{TRIED}}</td><td>{{REASON}}</td><td>{{#ROOT}}<a href="{{URL}}">{{NAME}}</a>{{#ROOT_separator}}, {{/ROOT_separator}}{{/ROOT}}{{#NO_ROOT}}none (a cycle){{/NO_ROOT}}</td></tr>
{{/ENTRY}}</tbody>
</table>{{/HAS_ENTRIES}}
{{>FOOT}}
