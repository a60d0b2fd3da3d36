{{%AUTOESCAPE context="HTML"}}{{>HEAD}}
<h1>{{NAME}}</h1>
<p>{{STATE}}</p>

<h2>Maintainer sections</h2>
{{#NO_SECTIONS}}<p>No section lists it.</p>{{/NO_SECTIONS}}
{{#HAS_SECTIONS}}<ul>
{{#SECTION}}<li>{{#LINKED}}<a href="{{URL}}">{{NAME}}</a>{{/LINKED}}{{#PLAIN}}{{NAME}}{{/PLAIN}}</li>
{{/SECTION}}</ul>{{/HAS_SECTIONS}}

<h2>Why</h2>
{{#NO_ENTRIES}}<p>It has no generated entries.</p>{{/NO_ENTRIES}}
{{>WHY_TREE}}
{{#HAS_ROOTS}}<p>Root causes: {{#ROOT}}<a href="{{URL}}">{{NAME}}</a>{{#ROOT_separator}}, {{/ROOT_separator}}{{/ROOT}}</p>{{/HAS_ROOTS}}

<h2>What it holds back</h2>
<p>{{HELD_COUNT}} {{HELD_NOUN}}{{#HELD_ANY}}: {{#HELD}}{{#LINKED}}<a href="{{URL}}">{{NAME}}</a>{{/LINKED}}{{#PLAIN}}{{NAME}}{{/PLAIN}}{{#HELD_separator}}, {{/HELD_separator}}{{/HELD}}{{#HELD_MORE}} and {{COUNT}} more{{/HELD_MORE}}{{/HELD_ANY}}.</p>
{{#CAUSE_PAGE}}<p>As a root cause: <a href="{{URL}}">its page</a>.</p>{{/CAUSE_PAGE}}

{{#SNAPSHOTS}}<h2>Snapshots</h2>
<table>
<thead><tr><th scope="col">Series</th><th scope="col">Newest snapshot with it</th><th scope="col">Version</th></tr></thead>
<tbody>
{{#SERIES}}<tr><th scope="row">{{NAME}}</th><td>{{SNAPSHOT}}</td><td>{{VERSION}}</td></tr>
{{/SERIES}}</tbody>
</table>{{/SNAPSHOTS}}
{{>FOOT}}
